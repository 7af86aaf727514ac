// Standard output and error that fail under the server: a full device, a
// pipe whose reader has gone (with SIGPIPE inherited at its default action,
// as ignored, and blocked), and descriptors the parent left non-blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- /dev/full

struct FullCase {
  const char* name;
  Mode mode;
  const char* host;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullOutputTest : public testing::TestWithParam<FullCase> {};

TEST_P(FullOutputTest, FailsWithNoSpaceAndStatusOne) {
  const FullCase& c = GetParam();
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  MemoryFile err;
  Session session = Open({.mode = c.mode, .out = full.Get(), .err = err.Descriptor(), .host = c.host});
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  // Small enough to sit in the pipe or socket buffers whole, so the write
  // cannot race the server's exit.
  const std::string data = PatternText(4096);
  EXPECT_TRUE(WriteAll(session.feed.Get(), data));
  session.feed.Close();
  Ending ending = WaitFor(session.pid, 20s);
  ExpectExit(ending, 1);
  EXPECT_EQ(err.Contents(), StdoutWriteFailure(c.mode, session, "no space left on device"));
}

INSTANTIATE_TEST_SUITE_P(BothModes, FullOutputTest,
                         testing::Values(FullCase{"Stdio", Mode::Stdio, ""},
                                         FullCase{"TcpIPv4", Mode::Tcp, "127.0.0.1"},
                                         FullCase{"TcpIPv6", Mode::Tcp, "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- broken pipes

// The harness must really hand the disposition over, or the ignored and
// blocked cases would pass for the wrong reason: SIGPIPE is signal 13, bit
// 0x1000 of SigBlk and SigIgn.
TEST(SigpipeHarnessTest, ChildInheritsTheChosenDisposition) {
  for (SigPipe disposition : {SigPipe::Default, SigPipe::Ignored, SigPipe::Blocked}) {
    SCOPED_TRACE(Name(disposition));
    MemoryFile out, err;
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pid_t pid = Start({.argv = {"/bin/sh", "-c", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"},
                       .in = devnull.Get(),
                       .out = out.Descriptor(),
                       .err = err.Descriptor(),
                       .sigpipe = disposition});
    ASSERT_GE(pid, 0);
    ExpectExit(WaitFor(pid, 10s), 0);
    EXPECT_EQ(err.Contents(), "");
    const std::string lines = out.Contents();
    ASSERT_EQ(lines.rfind("SigBlk:\t", 0), 0u) << lines;
    const std::size_t ignoredLine = lines.find("\nSigIgn:\t");
    ASSERT_NE(ignoredLine, std::string::npos) << lines;
    const unsigned long long blocked = std::stoull(lines.substr(8), nullptr, 16);
    const unsigned long long ignored = std::stoull(lines.substr(ignoredLine + 9), nullptr, 16);
    constexpr unsigned long long kPipeBit = 1ull << (SIGPIPE - 1);
    EXPECT_EQ((ignored & kPipeBit) != 0, disposition == SigPipe::Ignored) << lines;
    EXPECT_EQ((blocked & kPipeBit) != 0, disposition == SigPipe::Blocked) << lines;
  }
}

// Likewise the streams it leaves closed and the descriptor limit, which the
// accept fault and the start-up tests depend on; the program is invoked by
// a name that is not its path. The shell only looks at its own descriptors
// (test is a builtin), so it opens none that could take a closed number.
TEST(LaunchHarnessTest, ChildGetsClosedStreamsTheLimitAndItsName) {
  MemoryFile out;
  pid_t pid = Start({.argv = {"probe", "-c",
                              "for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && echo open || echo closed; done;"
                              " ulimit -n; echo \"$0\""},
                     .path = "/bin/sh",
                     .out = out.Descriptor(),
                     .openFileLimit = 37});
  ASSERT_GE(pid, 0);
  ExpectExit(WaitFor(pid, 10s), 0);
  EXPECT_EQ(out.Contents(), "closed\nopen\nclosed\n37\nprobe\n");

  errno = 0;
  EXPECT_EQ(Start({.argv = {"/nonexistent/program"}}), -1);
  EXPECT_EQ(errno, ENOENT);
}

enum class ReaderGone { BeforeCopy, DuringCopy };

void PrintTo(ReaderGone when, std::ostream* os) {
  *os << (when == ReaderGone::BeforeCopy ? "reader gone before the copy" : "reader gone during the copy");
}

using BrokenPipeCase = std::tuple<Mode, SigPipe, ReaderGone>;

class BrokenStdoutTest : public testing::TestWithParam<BrokenPipeCase> {};

// Whatever SIGPIPE was on entry, the server dies of it at the first write
// into a pipe nobody reads, and says nothing. Blocked, it stays pending
// until the server unblocks it, which the confinement must let it do.
TEST_P(BrokenStdoutTest, EndsBySigpipeSilently) {
  const auto [mode, disposition, when] = GetParam();
  constexpr std::size_t kReadBeforeLeaving = 256 << 10;
  // Far more than any pipe and socket buffers hold, so a server that
  // outlived its reader would be caught still writing, not idle.
  constexpr std::size_t kMostFed = 64 << 20;

  Pipe out;
  MemoryFile err;
  if (when == ReaderGone::BeforeCopy) out.read.Close();
  std::string readBeforeLeaving;
  std::thread reader;
  if (when == ReaderGone::DuringCopy) {
    reader = std::thread([&] {
      readBeforeLeaving = ReadUpTo(out.read.Get(), kReadBeforeLeaving);
      out.read.Close();
    });
  }
  Session session = Open({.mode = mode, .out = out.write.Get(), .err = err.Descriptor(), .sigpipe = disposition});
  out.write.Close();
  if (session.pid < 0) {
    if (reader.joinable()) reader.join();  // no writer is left: it meets the end
    FAIL() << "could not start the server";
  }

  std::size_t fed = 0;
  while (fed < kMostFed) {
    const std::string piece = PatternText(64 << 10, fed);
    if (!WriteAll(session.feed.Get(), piece)) break;
    fed += piece.size();
  }
  session.feed.Close();
  Ending ending = WaitFor(session.pid, 20s);
  if (reader.joinable()) reader.join();

  ExpectSignal(ending, SIGPIPE);
  EXPECT_EQ(err.Contents(), "");
  if (when == ReaderGone::DuringCopy) {
    EXPECT_TRUE(readBeforeLeaving == PatternText(kReadBeforeLeaving))
        << "the reader's share differs; " << readBeforeLeaving.size() << " bytes";
  }
  EXPECT_LT(fed, kMostFed) << "the feed never backed up; the server kept reading";
}

INSTANTIATE_TEST_SUITE_P(ModesDispositionsMoments, BrokenStdoutTest,
                         testing::Combine(testing::Values(Mode::Stdio, Mode::Tcp),
                                          testing::Values(SigPipe::Default, SigPipe::Ignored, SigPipe::Blocked),
                                          testing::Values(ReaderGone::BeforeCopy, ReaderGone::DuringCopy)),
                         [](const testing::TestParamInfo<BrokenPipeCase>& info) {
                           return std::string(Name(std::get<0>(info.param))) + "_Sigpipe" +
                                  Name(std::get<1>(info.param)) + "_" +
                                  (std::get<2>(info.param) == ReaderGone::BeforeCopy ? "ReaderGoneBeforeCopy"
                                                                                     : "ReaderGoneDuringCopy");
                         });

class BrokenStderrTest : public testing::TestWithParam<SigPipe> {};

// The usage text is the first thing written, into a pipe nobody reads.
TEST_P(BrokenStderrTest, OptionErrorEndsBySigpipeSilently) {
  Pipe err;
  err.read.Close();
  MemoryFile out;
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  pid_t pid = Start({.argv = {kServer, "--bogus"},
                     .in = devnull.Get(),
                     .out = out.Descriptor(),
                     .err = err.write.Get(),
                     .sigpipe = GetParam()});
  ASSERT_GE(pid, 0);
  err.write.Close();
  ExpectSignal(WaitFor(pid, 10s), SIGPIPE);
  EXPECT_EQ(out.Contents(), "");
}

INSTANTIATE_TEST_SUITE_P(EachDisposition, BrokenStderrTest,
                         testing::Values(SigPipe::Default, SigPipe::Ignored, SigPipe::Blocked),
                         [](const auto& info) { return std::string("Sigpipe") + Name(info.param); });

// ------------------------------------------------------------ non-blocking

class NonBlockingStreamsTest : public testing::TestWithParam<Mode> {};

// The parent left O_NONBLOCK on the descriptions it shares with the server
// (standard input and output in stdio mode, standard output in TCP mode); a
// slow writer and a slow reader make the input run dry and the output fill
// up again and again, and the server has to wait each time instead of
// failing with "resource temporarily unavailable".
TEST_P(NonBlockingStreamsTest, SlowWriterAndSlowReaderLoseNothing) {
  const Mode mode = GetParam();
  const std::string payload = PatternText(3 << 20);
  Pipe out;
  // A one-page pipe: every 32 KiB write the server makes is cut short.
  ASSERT_GE(::fcntl(out.write.Get(), F_SETPIPE_SZ, 4096), 0);
  ASSERT_TRUE(SetNonBlocking(out.write.Get()));
  MemoryFile err;
  Session session = Open({.mode = mode, .out = out.write.Get(), .err = err.Descriptor(), .nonBlockingInput = true});
  out.write.Close();
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";

  std::thread writer([&] {
    std::size_t sent = 0;
    for (std::size_t round = 0; sent < payload.size(); ++round) {
      const std::size_t size = std::min<std::size_t>(1 + (round * 7919) % 24000, payload.size() - sent);
      if (!WriteAll(session.feed.Get(), payload.data() + sent, size)) break;
      sent += size;
      std::this_thread::sleep_for(round % 3 == 0 ? 1ms : 100us);
    }
    session.feed.Close();
  });
  std::string received;
  char chunk[5000];
  for (std::size_t round = 0;; ++round) {
    ssize_t n = ::read(out.read.Get(), chunk, 1 + (round * 104729) % sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
    if (round % 8 == 0) std::this_thread::sleep_for(300us);
  }
  writer.join();
  Ending ending = WaitFor(session.pid, 30s);

  ExpectDeliveredAll(ending, err.Contents(), received, payload);
}

INSTANTIATE_TEST_SUITE_P(BothModes, NonBlockingStreamsTest, testing::Values(Mode::Stdio, Mode::Tcp), ModeTestName);

}  // namespace
}  // namespace faults
