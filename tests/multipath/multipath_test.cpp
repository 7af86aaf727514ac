// Multipath TCP through the built binary, on two hosts joined by two paths
// of the same rate (see two_path_network.hpp). The program closes its
// listening socket at accept, so a join for an extra subflow could never
// reach it; the receiving host therefore announces its second address with
// a port of its own, on which the kernel takes the joins itself. Each case
// runs with three senders: a Multipath TCP client written here, and
// `mptcpize run nc -N` and `mptcpize run socat`, ordinary senders that nobody
// here wrote, made to speak Multipath TCP the way a user would.
//
// The streams are numbered (NumberedText), so a wrong byte says which offset
// it came from, and a failed transfer keeps its evidence: both streams, the
// differing regions, each host's counters and socket samples.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "evidence.hpp"
#include "fd.hpp"
#include "loopback.hpp"
#include "netns.hpp"
#include "netns_recorder.hpp"
#include "pattern.hpp"
#include "process.hpp"
#include "two_path_network.hpp"

namespace multipath {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

const std::string kServer = SERVER_BINARY;
constexpr int kPort = 9443;
// 5 MB/s a path: a few MiB take a second or more, so two paths are needed.
constexpr const char* kRate = "40mbit";
constexpr auto kPatience = 30s;
constexpr std::size_t kMiB = 1 << 20;

const std::string kMptcpize = FindProgram({"/usr/bin/mptcpize", "/bin/mptcpize"});
const std::string kNetcat = FindProgram({"/usr/bin/nc.openbsd", "/bin/nc.openbsd"});
const std::string kSocat = FindProgram({"/usr/bin/socat", "/bin/socat"});

/// The protocol (IPPROTO_MPTCP or IPPROTO_TCP) of the listening socket that
/// process `pid` holds, or nothing while it holds none.
std::optional<int> ListeningProtocol(pid_t pid) {
  // Raw system calls: glibc 2.36 declares its wrappers without C linkage.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entries->path(), unreadable).string().rfind("socket:", 0) != 0) continue;
    // A copy of the process's descriptor, closed before this returns: held
    // any longer, it would keep the listener open after the program closed it.
    Fd copy(static_cast<int>(
        ::syscall(SYS_pidfd_getfd, process.Get(), std::atoi(entries->path().filename().c_str()), 0)));
    int listening = 0, protocol = 0;
    socklen_t length = sizeof listening;
    if (!copy || ::getsockopt(copy.Get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
      continue;
    }
    length = sizeof protocol;
    if (::getsockopt(copy.Get(), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0) return protocol;
  }
  return std::nullopt;
}

enum class SenderKind { OwnClient, MptcpizeNetcat, MptcpizeSocat };

std::string Name(SenderKind kind) {
  switch (kind) {
    case SenderKind::OwnClient: return "OwnClient";
    case SenderKind::MptcpizeNetcat: return "MptcpizeNetcat";
    case SenderKind::MptcpizeSocat: return "MptcpizeSocat";
  }
  return "?";
}
void PrintTo(SenderKind kind, std::ostream* os) { *os << Name(kind); }

/// Sends a stream from the sending host to the opening path's address, ends
/// it, and waits for the server to close the connection.
class Sender {
 public:
  Sender(SenderKind kind, TwoPathNetwork& network) : kind_(kind), network_(network) {}
  ~Sender() {
    (void)Finish(0s);
    // A program that never started left the feeder writing into a pipe without readers: it has failed.
    if (feeder_.joinable()) feeder_.join();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  /// Starts sending `data`; "" or why it could not start.
  std::string Start(const std::string& data) {
    const std::string host = network_.Opening().serverAddress;
    if (kind_ != SenderKind::OwnClient) {
      const int input = Input(data);
      if (input < 0) return "cannot make the sender's input";
      // socat -u: one way, and at the end of its input it shuts down its sending side.
      const std::vector<std::string> program =
          kind_ == SenderKind::MptcpizeNetcat
              ? std::vector<std::string>{kNetcat, "-N", host, std::to_string(kPort)}
              : std::vector<std::string>{kSocat, "-u", "STDIN", "TCP:" + host + ":" + std::to_string(kPort)};
      std::vector<std::string> command{kMptcpize, "run"};
      command.insert(command.end(), program.begin(), program.end());
      const auto argv = network_.Lab().In(network_.ClientSpace(), command);
      // Qualified: this member Start hides the free one.
      program_ = testsupport::Start(
          {.argv = argv, .in = input, .out = output_.Descriptor(), .err = output_.Descriptor()});
      pipe_.read.Close();  // the sender's copy is the only reader left
      return program_ > 0 ? "" : "cannot start " + kMptcpize;
    }
    socket_ = Fd(NetnsLab::SocketIn(network_.ClientSpace(), AF_INET, IPPROTO_MPTCP));
    if (!socket_) return "socket(IPPROTO_MPTCP) failed in " + network_.ClientSpace();
    // Every call of the client below is bounded by these.
    timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const Endpoint server = EndpointOf(host, kPort);
    if (::connect(socket_.Get(), server.Address(), server.length) != 0) {
      return "connect " + host + ": " + std::strerror(errno);
    }
    // A copy of its own: the client may outlive the caller's bytes when a test stops early.
    std::packaged_task<std::string()> send([fd = socket_.Get(), data] {
      if (!WriteAll(fd, data)) return std::string("send: ") + std::strerror(errno);
      if (::shutdown(fd, SHUT_WR) != 0) return std::string("shutdown: ") + std::strerror(errno);
      char byte;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n < 0) return std::string("waiting for the server to close: ") + std::strerror(errno);
      return std::string(n == 0 ? "" : "the server sent a byte");
    });
    outcome_ = send.get_future();
    client_ = std::thread(std::move(send));
    return "";
  }

  /// The program sender's standard input holding `data`, or -1: a memory
  /// file, unless $MULTIPATH_SENDER_INPUT asks for a pipe (fed as the
  /// sender reads) or a file on disk. The sender reads each differently, so
  /// a reproduction can vary it; the tests run with the memory file.
  int Input(const std::string& data) {
    const char* chosen = std::getenv("MULTIPATH_SENDER_INPUT");
    const std::string kind = chosen ? chosen : "memfd";
    if (kind == "pipe") {
      if (!pipe_.write) return -1;
      // The feeder owns the write end: closing it when done is the end of the input.
      feeder_ = std::thread([end = std::move(pipe_.write), data] { (void)WriteAll(end.Get(), data); });
      return pipe_.read.Get();
    }
    if (kind == "file") {
      // Unnamed, in the working directory: on disk in the build tree rather than in memory.
      file_ = Fd(::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (!file_ || !WriteAll(file_.Get(), data) || ::lseek(file_.Get(), 0, SEEK_SET) != 0) return -1;
      return file_.Get();
    }
    if (!WriteAll(input_.Descriptor(), data) || ::lseek(input_.Descriptor(), 0, SEEK_SET) != 0) return -1;
    return input_.Descriptor();
  }

  /// Waits at most `patience` for the sender; "" when it sent everything
  /// and saw the server close, else what went wrong.
  std::string Finish(std::chrono::milliseconds patience) {
    if (program_ > 0) {
      const Ending ending = WaitFor(std::exchange(program_, -1), patience);
      // The sender is gone, and with it the pipe's last reader: a feeder
      // still writing fails now.
      if (feeder_.joinable()) feeder_.join();
      if (ending.ExitedWith(0)) return "";
      return "mptcpize run " + Name(kind_) + ": " + Describe(ending) + ": " + output_.Contents();
    }
    if (!client_.joinable()) return "";
    std::string failure;
    if (outcome_.wait_for(patience) != std::future_status::ready) {
      ::shutdown(socket_.Get(), SHUT_RDWR);  // wakes the client up
      failure = "the client was still sending after " + std::to_string(patience.count()) + " ms";
    }
    client_.join();
    const std::string outcome = outcome_.get();
    return failure.empty() ? outcome : failure;
  }

 private:
  SenderKind kind_;
  TwoPathNetwork& network_;
  // mptcpize run nc or socat, its input (one of the three) and its output
  MemoryFile input_, output_;
  pid_t program_ = -1;
  Fd file_;
  Pipe pipe_;
  std::thread feeder_;
  // our own client
  Fd socket_;
  std::future<std::string> outcome_;
  std::thread client_;
};

class MultipathTest : public testing::TestWithParam<SenderKind> {
 protected:
  void SetUp() override {
    if (auto why = TwoPathNetwork::Unavailable()) GTEST_SKIP() << *why;
    if (GetParam() == SenderKind::MptcpizeNetcat && (kMptcpize.empty() || kNetcat.empty())) {
      GTEST_SKIP() << "needs mptcpize (Debian mptcpize) and OpenBSD netcat (netcat-openbsd)";
    }
    if (GetParam() == SenderKind::MptcpizeSocat && (kMptcpize.empty() || kSocat.empty())) {
      GTEST_SKIP() << "needs mptcpize (Debian mptcpize) and socat";
    }
    network_.emplace("fmp", kRate);
    ASSERT_EQ(network_->Build(), "");
    recorder_.emplace(std::vector{network_->ServerSpace(), network_->ClientSpace()}, evidence_);
  }

  void TearDown() override {
    recorder_.reset();
    sender_.reset();
    KillAndReap(server_);
    network_.reset();
  }

  /// Starts the server on the receiving host and waits until it listens;
  /// the protocol of its listening socket, or -1 when it never listened.
  int StartServer() {
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    server_ = Start({.argv = network_->Lab().In(network_->ServerSpace(),
                                                {kServer, "--enc", "none", "--port", std::to_string(kPort)}),
                     .in = devnull.Get(),
                     .out = out_.Descriptor(),
                     .err = err_.Descriptor()});
    std::optional<int> protocol;
    Eventually([&] { return server_ > 0 && (protocol = ListeningProtocol(server_)).has_value(); }, 10s);
    return protocol.value_or(-1);
  }

  void StartSending(const std::string& data) {
    recorder_->Start();
    sender_.emplace(GetParam(), *network_);
    ASSERT_EQ(sender_->Start(data), "");
  }

  std::size_t Received() const { return out_.Size(); }

  /// Waits for the sender and the server: both ended well, and the server
  /// wrote exactly `sent`.
  void ExpectDelivered(const std::string& sent) {
    const std::string sender = sender_->Finish(kPatience);
    EXPECT_EQ(sender, "");
    const Ending ending = WaitFor(std::exchange(server_, -1), kPatience);
    recorder_->Stop();
    evidence_.Keep("sender.txt", Name(GetParam()) + ": " + (sender.empty() ? "ended well" : sender) + "\n");
    ExpectDeliveredAll(ending, err_.Contents(), out_.Contents(), sent, evidence_);
  }

  // Before the network and the recorder, so that it outlives them.
  Evidence evidence_;
  std::optional<TwoPathNetwork> network_;
  std::optional<NamespaceRecorder> recorder_;
  std::optional<Sender> sender_;
  pid_t server_ = -1;
  MemoryFile out_, err_;
};

TEST_P(MultipathTest, BothPathsCarryAShareOfTheStream) {
  ASSERT_EQ(network_->AnnounceSecondAddress(), "");
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(16 * kMiB);
  const std::uint64_t openingBefore = network_->Sent(network_->Opening());
  const std::uint64_t secondBefore = network_->Sent(network_->Second());

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ExpectDelivered(data);

  const std::uint64_t opening = network_->Sent(network_->Opening()) - openingBefore;
  const std::uint64_t second = network_->Sent(network_->Second()) - secondBefore;
  EXPECT_GE(opening, data.size() / 4) << "the second path carried " << second;
  EXPECT_GE(second, data.size() / 4) << "the opening path carried " << opening;
  // The extra subflow came in through the announced port.
  EXPECT_GE(TwoPathNetwork::Counter(network_->ServerSpace(), "MPTcpExtMPJoinPortAckRx"), 1u);
}

TEST_P(MultipathTest, TransferSurvivesLosingTheOpeningPath) {
  ASSERT_EQ(network_->AnnounceSecondAddress(), "");
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(24 * kMiB);
  const std::uint64_t secondBefore = network_->Sent(network_->Second());

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  // Mid-stream, with both paths busy.
  ASSERT_TRUE(Eventually(
      [&] { return Received() >= data.size() / 4 && network_->Sent(network_->Second()) - secondBefore >= kMiB; },
      20s))
      << Received() << " bytes received, "
      << network_->Sent(network_->Second()) - secondBefore << " sent on the second path";
  ASSERT_EQ(network_->Cut(network_->Opening()), "");
  const std::size_t receivedAtCut = Received();
  ASSERT_LT(receivedAtCut, data.size()) << "the transfer was over before the cut";

  ExpectDelivered(data);
  std::printf("cut the opening path at %zu of %zu bytes\n", receivedAtCut, data.size());
}

TEST_P(MultipathTest, AddressAnnouncedLateStillJoins) {
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(24 * kMiB);
  const std::uint64_t secondBefore = network_->Sent(network_->Second());

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ASSERT_TRUE(Eventually([&] { return Received() > 0; }, 10s)) << "nothing arrived";
  std::this_thread::sleep_for(1s);
  ASSERT_LT(Received(), data.size() / 2) << "the opening path alone was too fast for this test";
  ASSERT_EQ(ListeningProtocol(server_), std::nullopt) << "the server still listens";
  ASSERT_EQ(network_->AnnounceSecondAddress(), "");

  ExpectDelivered(data);
  EXPECT_GE(network_->Sent(network_->Second()) - secondBefore, data.size() / 8);
}

TEST_P(MultipathTest, PlainTcpServesWhenMultipathIsOff) {
  ASSERT_EQ(NetnsLab::SetSysctl(network_->ServerSpace(), "net.mptcp.enabled", "0"), "");
  // The silent fall-back: the same listener, in plain TCP.
  ASSERT_EQ(StartServer(), IPPROTO_TCP) << err_.Contents();
  const std::string data = NumberedText(4 * kMiB);
  const char* kFallback = "MPTcpExtMPCapableFallbackSYNACK";
  const std::uint64_t fallbacksBefore = TwoPathNetwork::Counter(network_->ClientSpace(), kFallback);

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ExpectDelivered(data);
  // The sender asked for Multipath TCP and was answered in plain TCP.
  EXPECT_EQ(TwoPathNetwork::Counter(network_->ClientSpace(), kFallback) - fallbacksBefore, 1u);
}

INSTANTIATE_TEST_SUITE_P(Senders, MultipathTest,
                         testing::Values(SenderKind::OwnClient, SenderKind::MptcpizeNetcat,
                                         SenderKind::MptcpizeSocat),
                         [](const testing::TestParamInfo<SenderKind>& info) { return Name(info.param); });

}  // namespace
}  // namespace multipath
