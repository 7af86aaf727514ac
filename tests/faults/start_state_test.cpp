// Hostile states the server may be started in or put into: standard
// descriptors closed by the parent (as a daemon or a cron job may leave
// them), and job control stopping and continuing it mid-stream.
//
// A closed descriptor must stay closed for the program's purposes: the
// kernel hands out the lowest free number, so without care the listening
// socket or the accepted connection would become "standard output" and the
// received bytes would go back to the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kClosedIn = 1, kClosedOut = 2, kClosedErr = 4;

std::string ClosedNames(unsigned closed) {
  std::string names;
  for (const auto& [bit, name] : {std::pair{kClosedIn, "In"}, {kClosedOut, "Out"}, {kClosedErr, "Err"}}) {
    if (closed & bit) names += name;
  }
  return names;
}

/// `fd` for the standard stream `stream`, or -1 (closed in the child) when
/// `closed` names that stream.
int OpenUnless(unsigned closed, unsigned stream, int fd) { return closed & stream ? -1 : fd; }

/// Everything the client reads until the server's end of the stream, or
/// until a failure or 20 s of silence; `endedCleanly` says whether it saw the
/// orderly end (a zero-byte read) rather than a failure or the time limit.
std::string ReadBack(int client, bool& endedCleanly) {
  timeval patience{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string back;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(client, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      endedCleanly = n == 0;
      return back;
    }
    back.append(chunk, static_cast<std::size_t>(n));
  }
}

// ------------------------------------------------------- closed, TCP mode

class ClosedAtStartTcpTest : public testing::TestWithParam<unsigned> {};

// The peer sends, ends its stream and reads: it must get nothing back but
// the end of the stream, whatever was closed. A closed standard output fails
// the first write as closed descriptors do; a closed input or error changes
// nothing in TCP mode.
TEST_P(ClosedAtStartTcpTest, NothingGoesBackToThePeer) {
  const unsigned closed = GetParam();
  const bool outClosed = closed & kClosedOut, errClosed = closed & kClosedErr;
  // With standard output closed the server stops after its first read, so
  // the data is small enough to arrive in that one read: unread data would
  // make its close a reset, and the peer must see an orderly end.
  const std::string data = PatternText(outClosed ? 4096 : 1 << 20);
  const int port = FreePort();
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  MemoryFile out, err;
  const pid_t pid = Start({.argv = {kServer, "--enc", "none", "--port", std::to_string(port)},
                           .in = OpenUnless(closed, kClosedIn, devnull.Get()),
                           .out = OpenUnless(closed, kClosedOut, out.Descriptor()),
                           .err = OpenUnless(closed, kClosedErr, err.Descriptor())});
  ASSERT_GT(pid, 0);
  Fd client = ConnectWhenListening("127.0.0.1", port);
  if (!client) {
    KillAndReap(pid);
    FAIL() << "the server never listened";
  }
  const std::string local = PeerText(client.Get()), remote = LocalText(client.Get());
  const bool sent = WriteAll(client.Get(), data);
  ::shutdown(client.Get(), SHUT_WR);
  bool endedCleanly = false;
  const std::string back = ReadBack(client.Get(), endedCleanly);
  const Ending ending = WaitFor(pid, 20s);

  EXPECT_TRUE(sent);
  EXPECT_EQ(back.size(), 0u) << "the peer got bytes back: " << back.substr(0, 200);
  EXPECT_TRUE(endedCleanly) << "the peer saw a failure or silence, not the end of the stream";
  ExpectExit(ending, outClosed ? 1 : 0);
  if (!errClosed) {
    EXPECT_EQ(err.Contents(), outClosed ? "tcp server: writeto tcp " + local + "->" + remote +
                                              ": write /dev/stdout: bad file descriptor\n"
                                        : "");
  }
  if (!outClosed) {
    ExpectSameBytes(data, out.Contents());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, ClosedAtStartTcpTest, testing::Range(1u, 8u),
                         [](const auto& info) { return "Closed" + ClosedNames(info.param); });

// ----------------------------------------------------- closed, stdio mode

struct StdioClosedCase {
  unsigned closed;
  int status;
  const char* err;  // standard error when it is open
};

void PrintTo(const StdioClosedCase& c, std::ostream* os) { *os << "closed " << ClosedNames(c.closed); }

class ClosedAtStartStdioTest : public testing::TestWithParam<StdioClosedCase> {};

TEST_P(ClosedAtStartStdioTest, FailsAsAClosedDescriptorDoes) {
  const StdioClosedCase& c = GetParam();
  MemoryFile in, out, err;
  const std::string data = PatternText(4096);
  ASSERT_TRUE(WriteAll(in.Descriptor(), data));
  ::lseek(in.Descriptor(), 0, SEEK_SET);
  const pid_t pid = Start({.argv = {kServer, "--stdio"},
                           .in = OpenUnless(c.closed, kClosedIn, in.Descriptor()),
                           .out = OpenUnless(c.closed, kClosedOut, out.Descriptor()),
                           .err = OpenUnless(c.closed, kClosedErr, err.Descriptor())});
  ASSERT_GT(pid, 0);
  ExpectExit(WaitFor(pid, 20s), c.status);
  if (!(c.closed & kClosedErr)) {
    EXPECT_EQ(err.Contents(), c.err);
  }
  if (!(c.closed & kClosedOut)) {
    EXPECT_EQ(out.Contents(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    InputOrOutput, ClosedAtStartStdioTest,
    testing::Values(StdioClosedCase{kClosedIn, 1, "server stdio: read /dev/stdin: bad file descriptor\n"},
                    StdioClosedCase{kClosedOut, 1, "server stdio: write /dev/stdout: bad file descriptor\n"},
                    // Nothing is read, so nothing is written: the read fails first.
                    StdioClosedCase{kClosedIn | kClosedOut, 1, "server stdio: read /dev/stdin: bad file descriptor\n"},
                    // The failure stays the same; only its report has nowhere to go.
                    StdioClosedCase{kClosedOut | kClosedErr, 1, ""}),
    [](const auto& info) { return "Closed" + ClosedNames(info.param.closed); });

// ------------------------------------------------------------ job control

/// Waits, bounded, for waitpid to report `pid` stopped (WUNTRACED) or
/// continued (WCONTINUED).
bool Reported(pid_t pid, int option) {
  return Eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, option | WNOHANG) != pid) return false;
        return option == WUNTRACED ? WIFSTOPPED(status) : WIFCONTINUED(status);
      },
      10s);
}

class JobControlTest : public testing::TestWithParam<Mode> {};

// Stopped and continued five times while bytes flow; the last part of the
// stream is held back until the last continue, so every stop falls
// mid-stream. Nothing may be lost, doubled or reordered, and the run ends
// as any other.
TEST_P(JobControlTest, StopsAndContinuesMidStreamLoseNothing) {
  constexpr int kStops = 5;
  constexpr std::size_t kStep = 1 << 20;  // stop after each further MiB on standard output
  const std::string data = PatternText(8 << 20);
  const std::size_t heldBackFrom = (kStops + 1) * kStep;

  Pipe out;
  MemoryFile err;
  Session session = Open({.mode = GetParam(), .out = out.write.Get(), .err = err.Descriptor()});
  out.write.Close();
  ASSERT_GT(session.pid, 0) << "the server did not start or never listened";

  std::atomic<std::size_t> receivedSize{0};
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(out.read.Get(), chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
      if (n < 0) continue;
      received.append(chunk, static_cast<std::size_t>(n));
      receivedSize = received.size();
    }
  });
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::thread feeder([&] {
    const bool fed = WriteAll(session.feed.Get(), data.data(), heldBackFrom);
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    if (fed) WriteAll(session.feed.Get(), data.data() + heldBackFrom, data.size() - heldBackFrom);
    session.feed.Close();
  });

  int stops = 0;
  for (; stops < kStops; ++stops) {
    const std::size_t due = (stops + 1) * kStep;
    if (!Eventually([&] { return receivedSize >= due; }, 20s)) break;
    if (::kill(session.pid, SIGSTOP) != 0 || !Reported(session.pid, WUNTRACED)) break;
    std::this_thread::sleep_for(20ms);
    if (::kill(session.pid, SIGCONT) != 0 || !Reported(session.pid, WCONTINUED)) break;
  }
  if (stops < kStops) ::kill(session.pid, SIGKILL);  // frees the feeder and the reader
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_one();
  feeder.join();
  const Ending ending = WaitFor(session.pid, 30s);
  reader.join();

  EXPECT_EQ(stops, kStops) << "stop " << stops + 1 << " did not happen mid-stream; " << received.size()
                           << " bytes had arrived";
  ExpectDeliveredAll(ending, err.Contents(), received, data);
}

INSTANTIATE_TEST_SUITE_P(BothModes, JobControlTest, testing::Values(Mode::Stdio, Mode::Tcp), ModeTestName);

}  // namespace
}  // namespace faults
