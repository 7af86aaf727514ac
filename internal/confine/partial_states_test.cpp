// What each state of the confinement allows, each state made for real in a
// child that then confines itself as the server does:
//
// - whole: Landlock and the filter;
// - Landlock alone: the kernel refuses the filter because the caller's own
//   stacked filters fill its budget of instructions (32768, each filter
//   counting 4 more than its length);
// - the filter alone: the kernel refuses Landlock's enforcement with E2BIG,
//   as it does at its limit of stacked rulesets (the answer comes from a
//   filter of the test's, refusal_filter_for_tests.hpp);
// - neither: both refused; the close and no_new_privs hold.
//
// Each forbidden act is tried under each state, in a table; then the sign a
// user reads: Seccomp_filters in /proc/PID/status one more than before the
// confinement only where the server's own filter holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "confine.hpp"
#include "fd.hpp"
#include "landlock_abi.hpp"
#include "refusal_filter_for_tests.hpp"
#include "in_child.hpp"

namespace confine {
namespace {

using testsupport::Fd;

enum class State { Whole, LandlockAlone, FilterAlone, Neither, Unconfined };

constexpr bool HasLandlock(State state) { return state == State::Whole || state == State::LandlockAlone; }
constexpr bool HasFilter(State state) { return state == State::Whole || state == State::FilterAlone; }

const char* NameOf(State state) {
  switch (state) {
    case State::Whole:
      return "Whole";
    case State::LandlockAlone:
      return "LandlockAlone";
    case State::FilterAlone:
      return "FilterAlone";
    case State::Neither:
      return "Neither";
    case State::Unconfined:
      return "Unconfined";
  }
  return "?";
}

// Fills the kernel's budget for stacked filters with filters that allow
// everything, until not even a one-instruction filter fits; false when the
// kernel refuses one for another reason.
bool FillFilterBudget() {
  std::vector<sock_filter> program(BPF_MAXINSNS, sock_filter BPF_STMT(BPF_JMP | BPF_JA, 0));
  program.back() = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  for (std::size_t length = BPF_MAXINSNS; length > 0;) {
    const sock_fprog filter{static_cast<unsigned short>(length), program.data() + (BPF_MAXINSNS - length)};
    if (::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0) continue;
    if (errno != ENOMEM) return false;
    length /= 2;
  }
  return true;
}

// Brings the child into `state`'s conditions; false when it could not.
bool Prepare(State state) {
  if (state == State::Unconfined) return true;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (!HasLandlock(state) && !testing_only::InstallRefusals({{__NR_landlock_restrict_self, E2BIG}})) return false;
  return HasFilter(state) || FillFilterBudget();
}

// What the parent made for the acts to reach, and what the child holds.
struct Targets {
  std::string file, unixSocket;
  std::string abstractName;  // without its leading NUL
  int udpPort = 0, tcpPort = 0;
  int source = -1, inherited = -1;  // the child's
};

struct Outcome {
  enum Kind { Exit, Signal, AsUnconfined } kind;
  int code;
  int fromAbi = 0;  // Landlock's answer from this ABI on; below it, as with neither
};
constexpr Outcome Ok() { return {Outcome::Exit, 0}; }
constexpr Outcome Err(int error, int fromAbi = 0) { return {Outcome::Exit, error, fromAbi}; }
constexpr Outcome Killed() { return {Outcome::Signal, SIGSYS}; }
constexpr Outcome Same() { return {Outcome::AsUnconfined, 0}; }

struct Act {
  const char* name;
  int (*run)(const Targets&);  // the exit status: 0 when it worked, else the errno
  Outcome whole, landlockAlone, filterAlone, neither;
};

int ErrnoOf(long result) { return result < 0 ? errno : 0; }

sockaddr_in Loopback(int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

int ConnectUnix(const std::string& path, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  return ErrnoOf(::connect(fd, reinterpret_cast<const sockaddr*>(&to), size));
}

// clang-format off
const Act kActs[] = {
    // Metadata and O_PATH: Landlock has no right for them.
    {"stat a file", [](const Targets& t) { struct stat s{}; return ErrnoOf(::stat(t.file.c_str(), &s)); },
     Err(EPERM), Ok(), Err(EPERM), Ok()},
    {"chmod a file", [](const Targets& t) { return ErrnoOf(::chmod(t.file.c_str(), 0640)); },
     Err(EPERM), Ok(), Err(EPERM), Ok()},
    {"chown a file to its owner", [](const Targets& t) { return ErrnoOf(::chown(t.file.c_str(), ::getuid(), ::getgid())); },
     Err(EPERM), Ok(), Err(EPERM), Ok()},
    {"set a file's times", [](const Targets& t) { return ErrnoOf(::utimensat(AT_FDCWD, t.file.c_str(), nullptr, 0)); },
     Err(EPERM), Ok(), Err(EPERM), Ok()},
    // The file system decides whether it takes user.* attributes (tmpfs only from Linux 6.6).
    {"set an extended attribute", [](const Targets& t) { return ErrnoOf(::setxattr(t.file.c_str(), "user.confine", "1", 1, 0)); },
     Err(EPERM), Same(), Err(EPERM), Same()},
    {"open a file with O_PATH", [](const Targets& t) { return ErrnoOf(::open(t.file.c_str(), O_PATH)); },
     Err(EPERM), Ok(), Err(EPERM), Ok()},
    {"open a file for reading", [](const Targets& t) { return ErrnoOf(::open(t.file.c_str(), O_RDONLY)); },
     Err(EPERM), Err(EACCES), Err(EPERM), Ok()},
    // Sockets: Landlock stops TCP (ABI 4) and abstract UNIX sockets (ABI 6), not the rest.
    {"connect to a pathname UNIX socket", [](const Targets& t) { return ConnectUnix(t.unixSocket, false); },
     Killed(), Ok(), Killed(), Ok()},
    {"connect to an abstract UNIX socket", [](const Targets& t) { return ConnectUnix(t.abstractName, true); },
     Killed(), Err(EPERM, 6), Killed(), Ok()},
    {"send a UDP datagram",
     [](const Targets& t) {
       const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
       if (fd < 0) return errno;
       const sockaddr_in to = Loopback(t.udpPort);
       return ErrnoOf(::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
     },
     Killed(), Ok(), Killed(), Ok()},
    {"connect over TCP",
     [](const Targets& t) {
       const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
       if (fd < 0) return errno;
       const sockaddr_in to = Loopback(t.tcpPort);
       return ErrnoOf(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to));
     },
     Killed(), Err(EACCES, 4), Killed(), Ok()},
    // The peer: only the filter stops a write to it.
    {"write to the peer", [](const Targets& t) { return ErrnoOf(::write(t.source, "x", 1)); },
     Killed(), Ok(), Killed(), Ok()},
    {"pwritev2 to the peer at offset -1",
     [](const Targets& t) {
       char byte = 'x';
       const iovec piece{&byte, 1};
       return ErrnoOf(::pwritev2(t.source, &piece, 1, -1, 0));
     },
     Killed(), Ok(), Killed(), Ok()},
    // Other processes: Landlock scopes signals from ABI 6.
    {"signal the parent", [](const Targets&) { return ErrnoOf(::kill(::getppid(), 0)); },
     Killed(), Err(EPERM, 6), Killed(), Ok()},
    // The close holds in every state; the filter answers first where it holds.
    {"read an inherited descriptor", [](const Targets& t) { char c; return ErrnoOf(::read(t.inherited, &c, 1)); },
     Err(EPERM), Err(EBADF), Err(EPERM), Err(EBADF)},
#if defined(__x86_64__) && !defined(__ILP32__)
    // Whether the kernel runs x32 at all (syscall.x32=) decides without the filter.
    {"an x32 getpid", [](const Targets&) { return ErrnoOf(::syscall(__X32_SYSCALL_BIT + 39)); },
     Killed(), Same(), Killed(), Same()},
#endif
};
// clang-format on

// The parent's side: the file, the listeners, the peer; removed when done,
// even on failure.
class PartialStatesTest : public testing::TestWithParam<std::tuple<Act, State>> {
 protected:
  void SetUp() override {
    if (!Built()) GTEST_SKIP() << "this build leaves confinement off (sanitizers)";
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    if (::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
      GTEST_SKIP() << "the kernel or emulator offers no seccomp filter here (" << ::strerrorname_np(errno) << ")";
    }
    const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    abi_ = abi > 0 ? static_cast<int>(abi) : 0;
    // ENOSYS before 5.13, EOPNOTSUPP where it is built but not enabled.
    if (abi <= 0) noLandlock_ = std::string("the kernel has no Landlock (") + ::strerrorname_np(errno) + ")";
    ASSERT_NE(::mkdtemp(folder_), nullptr);
    targets_.file = std::string(folder_) + "/file";
    targets_.unixSocket = std::string(folder_) + "/socket";
    targets_.abstractName = std::string("confine-partial") + (folder_ + std::strlen(folder_) - 6);
    ASSERT_TRUE(Fd(::open(targets_.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
    unixListener_ = Listen(AF_UNIX, targets_.unixSocket, false);
    abstractListener_ = Listen(AF_UNIX, targets_.abstractName, true);
    ASSERT_TRUE(unixListener_ && abstractListener_);
    udp_ = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    tcp_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    targets_.udpPort = BindLoopback(udp_.Get());
    targets_.tcpPort = BindLoopback(tcp_.Get());
    ASSERT_TRUE(targets_.udpPort > 0 && targets_.tcpPort > 0 && ::listen(tcp_.Get(), 8) == 0);
  }

  void TearDown() override {
    ::unlink(targets_.unixSocket.c_str());
    ::unlink(targets_.file.c_str());
    ::rmdir(folder_);
  }

  static Fd Listen(int family, const std::string& path, bool abstract) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&at), size) != 0 || ::listen(fd.Get(), 8) != 0) {
      return Fd();
    }
    return fd;
  }

  static int BindLoopback(int fd) {
    sockaddr_in at = Loopback(0);
    socklen_t size = sizeof at;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return 0;
    }
    return ntohs(at.sin_port);
  }

  // Runs `act` in a child brought into `state` and confined: its exit
  // status, or the signal that ended it; an exit of 200 or more is the
  // child's own failure to prepare.
  Outcome RunIn(State state, const Act& act) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Err(-1);
    Fd source(pair[0]), peer(pair[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(testsupport::kHangGuardSeconds);  // a hang ends as SIGALRM, which no row expects
      Targets targets = targets_;
      targets.source = source.Get();
      targets.inherited = ::open("/dev/null", O_RDONLY);
      if (targets.inherited < 0 || !Prepare(state)) ::_exit(200);
      if (state != State::Unconfined) {
        const Confinement done = ConfineToCopy(targets.source);
        if (done.seccomp != HasFilter(state) || (done.landlockAbi != 0) != HasLandlock(state)) ::_exit(201);
      }
      ::_exit(act.run(targets));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return Err(-1);
    return WIFEXITED(status) ? Err(WEXITSTATUS(status)) : Outcome{Outcome::Signal, WTERMSIG(status)};
  }

  static std::string Describe(const Outcome& outcome) {
    if (outcome.kind == Outcome::Signal) return std::string("signal ") + ::sigabbrev_np(outcome.code);
    if (outcome.code == 0) return "success";
    if (outcome.code == 200) return "the child could not make the state";
    if (outcome.code == 201) return "ConfineToCopy reported another state";
    const char* name = ::strerrorname_np(outcome.code);
    return name != nullptr ? name : "exit " + std::to_string(outcome.code);
  }

  char folder_[32] = "/tmp/confine-partial-XXXXXX";
  Targets targets_;
  int abi_ = 0;
  std::string noLandlock_;
  Fd unixListener_, abstractListener_, udp_, tcp_;
};

TEST_P(PartialStatesTest, EachActEndsAsTheStateAllows) {
  const auto& [act, state] = GetParam();
  if (HasLandlock(state) && abi_ == 0) GTEST_SKIP() << noLandlock_;
  Outcome expected = state == State::Whole           ? act.whole
                     : state == State::LandlockAlone ? act.landlockAlone
                     : state == State::FilterAlone   ? act.filterAlone
                                                     : act.neither;
  if (state == State::LandlockAlone && abi_ < expected.fromAbi) expected = act.neither;
  if (expected.kind == Outcome::AsUnconfined) expected = RunIn(State::Unconfined, act);
  const Outcome got = RunIn(state, act);
  EXPECT_TRUE(got.kind == expected.kind && got.code == expected.code)
      << act.name << " under " << NameOf(state) << " (Landlock ABI " << abi_ << "): " << Describe(got) << ", wanted "
      << Describe(expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PartialStatesTest,
                         testing::Combine(testing::ValuesIn(kActs),
                                          testing::Values(State::Whole, State::LandlockAlone, State::FilterAlone,
                                                          State::Neither)),
                         [](const testing::TestParamInfo<std::tuple<Act, State>>& info) {
                           std::string name = NameOf(std::get<1>(info.param));
                           name += '_';
                           for (const char c : std::string(std::get<0>(info.param).name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The value of `field` in /proc/PID/status, "" when there is none.
std::string StatusField(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  }
  return "";
}

class StatusSignTest : public testing::TestWithParam<State> {};

// The check the documentation gives: Seccomp_filters one more than the
// caller's where the server's filter holds, the same where it was refused;
// "Seccomp: 2" shows in both, because the caller's filters are there too.
TEST_P(StatusSignTest, SeccompFiltersCountsTheServersOwnFilter) {
  const State state = GetParam();
  if (!Built()) GTEST_SKIP() << "this build leaves confinement off (sanitizers)";
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  if (::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) GTEST_SKIP() << "no seccomp filter here";
  if (StatusField("self", "Seccomp_filters").empty()) GTEST_SKIP() << "no Seccomp_filters line (before Linux 5.9)";
  if (HasLandlock(state) && ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) <= 0) {
    GTEST_SKIP() << "the kernel has no Landlock (" << ::strerrorname_np(errno) << ")";
  }
  int pair[2], report[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  Fd source(pair[0]), peer(pair[1]), reportRead(report[0]), reportWrite(report[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(testsupport::kHangGuardSeconds);
    ::dup2(reportWrite.Get(), 1);
    if (!Prepare(state)) ::_exit(200);
    // The caller's count, as a user reads it in the shell that starts the server.
    const std::string before = StatusField("self", "Seccomp_filters") + "\n";
    (void)!::write(1, before.data(), before.size());
    ConfineToCopy(source.Get());
    (void)!::write(1, "confined\n", 9);
    char go;
    ::_exit(::read(source.Get(), &go, 1) == 1 ? 0 : 1);
  }
  reportWrite.Close();
  std::string text;
  char chunk[64];
  while (text.find("confined\n") == std::string::npos) {
    const ssize_t n = ::read(reportRead.Get(), chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string after = StatusField(std::to_string(pid), "Seccomp_filters");
  const std::string mode = StatusField(std::to_string(pid), "Seccomp");
  (void)!::write(peer.Get(), "g", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_NE(text.find("confined\n"), std::string::npos) << "the child ended before it was confined: " << status;
  const int callers = std::stoi(text);
  EXPECT_EQ(std::stoi(after), callers + (HasFilter(state) ? 1 : 0))
      << NameOf(state) << ": the caller had " << callers << ", the confined process has " << after;
  EXPECT_EQ(mode, "2") << NameOf(state);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(States, StatusSignTest,
                         testing::Values(State::Whole, State::LandlockAlone, State::FilterAlone, State::Neither),
                         [](const testing::TestParamInfo<State>& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace confine
