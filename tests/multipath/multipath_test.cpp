// Multipath TCP through the built binary, on two hosts joined by two or
// three paths of the same rate (see path_network.hpp): paths used together,
// a backup path, and the opening path lost, cut or silently. The program
// closes its listening socket at accept, so a join for an extra subflow could
// never reach it; the receiving host therefore announces each further address
// with a port of its own, on which the kernel takes the joins itself. Each case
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

#include <algorithm>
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
#include "path_network.hpp"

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
    Fd copy(
        static_cast<int>(::syscall(SYS_pidfd_getfd, process.Get(), std::atoi(entries->path().filename().c_str()), 0)));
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
    case SenderKind::OwnClient:
      return "OwnClient";
    case SenderKind::MptcpizeNetcat:
      return "MptcpizeNetcat";
    case SenderKind::MptcpizeSocat:
      return "MptcpizeSocat";
  }
  return "?";
}
void PrintTo(SenderKind kind, std::ostream* os) { *os << Name(kind); }

/// Sends a stream from the sending host to the opening path's address, ends
/// it, and waits for the server to close the connection.
class Sender {
 public:
  Sender(SenderKind kind, PathNetwork& network) : kind_(kind), network_(network) {}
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
      program_ =
          testsupport::Start({.argv = argv, .in = input, .out = output_.Descriptor(), .err = output_.Descriptor()});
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
      // In pieces, as ordinary senders write: one call for the whole stream
      // went slower over three paths here (2.3-2.6x one path, against 2.7-2.8x).
      constexpr std::size_t kPiece = 64 * 1024;
      for (std::size_t at = 0; at < data.size(); at += kPiece) {
        if (!WriteAll(fd, data.data() + at, std::min(kPiece, data.size() - at))) {
          return std::string("send: ") + std::strerror(errno);
        }
      }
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
  PathNetwork& network_;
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

// The opening path lost mid-stream: taken down, so both hosts see it go, or
// failing silently, its links up and nothing delivered either way.
enum class Loss { Cut, Silence };

class MultipathTest : public testing::TestWithParam<SenderKind> {
 protected:
  void SetUp() override {
    if (auto why = PathNetwork::Unavailable()) GTEST_SKIP() << *why;
    if (GetParam() == SenderKind::MptcpizeNetcat && (kMptcpize.empty() || kNetcat.empty())) {
      GTEST_SKIP() << "needs mptcpize (Debian mptcpize) and OpenBSD netcat (netcat-openbsd)";
    }
    if (GetParam() == SenderKind::MptcpizeSocat && (kMptcpize.empty() || kSocat.empty())) {
      GTEST_SKIP() << "needs mptcpize (Debian mptcpize) and socat";
    }
    network_.emplace("fmp", kRate, paths_);
    ASSERT_EQ(network_->Build(), "");
    // The namespaces keep their names when a test makes its network again.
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
    out_ = MemoryFile();
    err_ = MemoryFile();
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
    joinsAtStart_ = Joins();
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
    finished_ = std::chrono::steady_clock::now();
    recorder_->Stop();
    evidence_.Keep("sender.txt", Name(GetParam()) + ": " + (sender.empty() ? "ended well" : sender) + "\n");
    ExpectDeliveredAll(ending, err_.Contents(), out_.Contents(), sent, evidence_, Tolerated());
  }

  /// True when the delivery above met the kernel's known fault (the test is
  /// skipped, its evidence kept). The kernel then resets the subflow that
  /// carried the broken mapping (MPRstTx, DSSNotMatching), so how the paths
  /// shared the stream says nothing more about this program: the share
  /// checks stop there.
  static bool MetKnownFault() { return IsSkipped(); }

  /// Subflows the receiving host has taken in by a join so far.
  std::uint64_t Joins() const { return PathNetwork::Counter(network_->ServerSpace(), "MPTcpExtMPJoinAckRx"); }

  /// The fault this transfer may meet without failing. Pieces from far
  /// ahead in the stream are the kernel's known fault, met only with the
  /// `mptcpize` senders and while a subflow joined (the cases that lose a
  /// path join one first): there it is named, kept and skipped, not failed
  /// on. Our own client, plain TCP and a transfer on one subflow were never
  /// seen to meet it, so for them any difference fails.
  KnownFault Tolerated() const {
    const bool joined = Joins() > joinsAtStart_;
    return GetParam() != SenderKind::OwnClient && joined ? KnownFault::kMultipathPiecesFromAhead : KnownFault::kNone;
  }

  /// One whole transfer of `data` to a server started for it; the seconds
  /// from the first byte at the server's output to the server's exit.
  double TimedTransfer(const std::string& data) {
    if (StartServer() != IPPROTO_MPTCP) {
      ADD_FAILURE() << "the server did not listen in Multipath TCP: " << err_.Contents();
      return 0;
    }
    recorder_->Start();
    joinsAtStart_ = Joins();
    sender_.emplace(GetParam(), *network_);
    if (std::string failure = sender_->Start(data); !failure.empty()) {
      ADD_FAILURE() << failure;
      return 0;
    }
    if (!Eventually([&] { return Received() > 0; }, 10s)) {
      ADD_FAILURE() << "nothing arrived";
      return 0;
    }
    const auto first = std::chrono::steady_clock::now();
    ExpectDelivered(data);
    return std::chrono::duration<double>(finished_ - first).count();
  }

  /// On a network of its own: a transfer over two paths that loses the
  /// opening path mid-stream, both paths busy, and still delivers every byte.
  void LoseOpeningPathMidStream(Loss loss) {
    network_.reset();
    network_.emplace("fmp", kRate, paths_);
    ASSERT_EQ(network_->Build(), "");
    ASSERT_EQ(network_->Announce(1), "");
    ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
    const std::string data = NumberedText(24 * kMiB);
    const std::uint64_t secondBefore = network_->Sent(network_->At(1));

    ASSERT_NO_FATAL_FAILURE(StartSending(data));
    ASSERT_TRUE(Eventually(
        [&] { return Received() >= data.size() / 4 && network_->Sent(network_->At(1)) - secondBefore >= kMiB; }, 20s))
        << Received() << " bytes received, " << network_->Sent(network_->At(1)) - secondBefore
        << " sent on the second path";
    ASSERT_EQ(loss == Loss::Cut ? network_->Cut(network_->Opening()) : network_->Silence(network_->Opening()), "");
    const std::uint64_t openingAtLoss = network_->Sent(network_->Opening());
    const std::size_t receivedAtLoss = Received();
    ASSERT_LT(receivedAtLoss, data.size()) << "the transfer was over before the path was lost";

    ExpectDelivered(data);
    // Next to nothing went out on the lost path after: the failure was real.
    EXPECT_LT(network_->Sent(network_->Opening()) - openingAtLoss, 64u * 1024);
    std::printf("lost the opening path (%s) at %zu of %zu bytes\n", loss == Loss::Cut ? "cut" : "silently",
                receivedAtLoss, data.size());
  }

  int paths_ = 2;
  // Before the network and the recorder, so that it outlives them.
  Evidence evidence_;
  std::optional<PathNetwork> network_;
  std::optional<NamespaceRecorder> recorder_;
  std::optional<Sender> sender_;
  pid_t server_ = -1;
  std::uint64_t joinsAtStart_ = 0;
  MemoryFile out_, err_;
  std::chrono::steady_clock::time_point finished_;
};

/// The same on a network of three paths.
class ThreePathTest : public MultipathTest {
 protected:
  ThreePathTest() { paths_ = 3; }
};

TEST_P(MultipathTest, BothPathsCarryAShareOfTheStream) {
  ASSERT_EQ(network_->Announce(1), "");
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(16 * kMiB);
  const std::uint64_t openingBefore = network_->Sent(network_->Opening());
  const std::uint64_t secondBefore = network_->Sent(network_->At(1));

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ExpectDelivered(data);
  if (MetKnownFault()) return;

  const std::uint64_t opening = network_->Sent(network_->Opening()) - openingBefore;
  const std::uint64_t second = network_->Sent(network_->At(1)) - secondBefore;
  EXPECT_GE(opening, data.size() / 4) << "the second path carried " << second;
  EXPECT_GE(second, data.size() / 4) << "the opening path carried " << opening;
  // The extra subflow came in through the announced port.
  EXPECT_GE(PathNetwork::Counter(network_->ServerSpace(), "MPTcpExtMPJoinPortAckRx"), 1u);
}

// Two transfers through one Evidence: each keeps a folder of its own (the
// second's ends "-transfer-2"), so the second cannot replace the first's.
TEST_P(MultipathTest, TransferSurvivesLosingTheOpeningPath) {
  for (Loss loss : {Loss::Cut, Loss::Silence}) {
    SCOPED_TRACE(loss == Loss::Cut ? "opening path cut" : "opening path silent");
    ASSERT_NO_FATAL_FAILURE(LoseOpeningPathMidStream(loss));
  }
}

TEST_P(MultipathTest, BackupPathCarriesTheRestWhenTheOpeningPathFailsSilently) {
  // The receiving host marks its second address a backup when it announces
  // it: the join's answer asks the sender to keep that subflow for when no
  // other works.
  ASSERT_EQ(network_->Announce(1, /*backup=*/true), "");
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(16 * kMiB);
  const std::uint64_t openingBefore = network_->Sent(network_->Opening());
  const std::uint64_t backupBefore = network_->Sent(network_->At(1));
  const std::uint64_t joinsBefore = PathNetwork::Counter(network_->ServerSpace(), "MPTcpExtMPJoinPortAckRx");

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ASSERT_TRUE(Eventually([&] { return Received() >= data.size() / 3; }, 20s)) << Received() << " bytes received";
  // The backup subflow is there, and idle.
  ASSERT_GE(PathNetwork::Counter(network_->ServerSpace(), "MPTcpExtMPJoinPortAckRx") - joinsBefore, 1u)
      << "the backup path never joined";
  const std::uint64_t opening = network_->Sent(network_->Opening()) - openingBefore;
  const std::uint64_t backup = network_->Sent(network_->At(1)) - backupBefore;
  EXPECT_LT(backup, (opening + backup) / 20)
      << "the backup path carried " << backup << " of " << opening + backup << " bytes while the opening path worked";

  ASSERT_EQ(network_->Silence(network_->Opening()), "");
  const std::size_t receivedAtFailure = Received();
  ASSERT_LT(receivedAtFailure, data.size()) << "the transfer was over before the failure";
  ExpectDelivered(data);
  // Whatever had not arrived by the failure came over the backup path.
  EXPECT_GE(network_->Sent(network_->At(1)) - backupBefore - backup, data.size() - receivedAtFailure);
  std::printf("backup path: %.2f %% of the bytes before the failure at %zu of %zu bytes\n",
              100.0 * static_cast<double>(backup) / static_cast<double>(opening + backup), receivedAtFailure,
              data.size());
}

TEST_P(MultipathTest, AddressAnnouncedLateStillJoins) {
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(24 * kMiB);
  const std::uint64_t secondBefore = network_->Sent(network_->At(1));

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ASSERT_TRUE(Eventually([&] { return Received() > 0; }, 10s)) << "nothing arrived";
  std::this_thread::sleep_for(1s);
  ASSERT_LT(Received(), data.size() / 2) << "the opening path alone was too fast for this test";
  ASSERT_EQ(ListeningProtocol(server_), std::nullopt) << "the server still listens";
  ASSERT_EQ(network_->Announce(1), "");

  ExpectDelivered(data);
  if (MetKnownFault()) return;
  EXPECT_GE(network_->Sent(network_->At(1)) - secondBefore, data.size() / 8);
}

TEST_P(MultipathTest, PlainTcpServesWhenMultipathIsOff) {
  ASSERT_EQ(NetnsLab::SetSysctl(network_->ServerSpace(), "net.mptcp.enabled", "0"), "");
  // The silent fall-back: the same listener, in plain TCP.
  ASSERT_EQ(StartServer(), IPPROTO_TCP) << err_.Contents();
  const std::string data = NumberedText(4 * kMiB);
  const char* kFallback = "MPTcpExtMPCapableFallbackSYNACK";
  const std::uint64_t fallbacksBefore = PathNetwork::Counter(network_->ClientSpace(), kFallback);

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ExpectDelivered(data);
  // The sender asked for Multipath TCP and was answered in plain TCP.
  EXPECT_EQ(PathNetwork::Counter(network_->ClientSpace(), kFallback) - fallbacksBefore, 1u);
}

// Speed is the benchmark's (bench/multipath reports three paths against
// one): a rate depends on the machine's load, a share of the stream does not.
TEST_P(ThreePathTest, EachPathCarriesAFifthOfTheStream) {
  ASSERT_EQ(network_->AnnounceAll(), "");
  ASSERT_EQ(StartServer(), IPPROTO_MPTCP) << err_.Contents();
  const std::string data = NumberedText(24 * kMiB);
  std::uint64_t before[3];
  for (std::size_t i = 0; i < 3; ++i) before[i] = network_->Sent(network_->At(i));

  ASSERT_NO_FATAL_FAILURE(StartSending(data));
  ExpectDelivered(data);
  if (MetKnownFault()) return;

  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(network_->Sent(network_->At(i)) - before[i], data.size() / 5) << "path " << i;
  }
}

const auto kSenders = testing::Values(SenderKind::OwnClient, SenderKind::MptcpizeNetcat, SenderKind::MptcpizeSocat);
const auto kSenderName = [](const testing::TestParamInfo<SenderKind>& info) { return Name(info.param); };
INSTANTIATE_TEST_SUITE_P(Senders, MultipathTest, kSenders, kSenderName);
INSTANTIATE_TEST_SUITE_P(Senders, ThreePathTest, kSenders, kSenderName);

}  // namespace
}  // namespace multipath
