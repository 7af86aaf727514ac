// The confinement as the kernel enforces it: each act tried in a child that
// confined itself exactly as the server does, over a connected socket as its
// source, with standard output and error on pipes the test reads.
#include "confine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "spawn.hpp"

namespace confine {
namespace {

using testsupport::Fd;
using testsupport::Pipe;

// What the child holds when it confines itself: `source` and `peer` are the
// two ends of a connected stream socket (the child reads `source`), `spare`
// an unconnected TCP socket made beforehand.
struct Held {
  int source, peer, spare;
};

// How a child ended: an exit status, or the signal that killed it.
struct Ended {
  bool exited;
  int code;
};

struct Act {
  const char* name;
  int (*run)(const Held&);  // the child's exit status when it survives
  Ended expected;
};

constexpr Ended Exit(int status) { return {true, status}; }
constexpr Ended Signal(int signal) { return {false, signal}; }

int ErrnoOf(long result) { return result < 0 ? errno : 100; }

// The allowed acts exit 0 when they worked; forbidden ones that return
// exit with the errno they got (100 when the call succeeded).
// A table, one act a line.
// clang-format off
const Act kActs[] = {
    {"read the source", [](const Held& held) { char c[4]; return ::read(held.source, c, 4) == 4 ? 0 : 1; }, Exit(0)},
    {"write standard output and error",
     [](const Held&) { return ::write(1, "out", 3) == 3 && ::write(2, "err", 3) == 3 ? 0 : 1; }, Exit(0)},
    {"close the source", [](const Held& held) { return ::close(held.source) == 0 ? 0 : 1; }, Exit(0)},
    {"exit 1", [](const Held&) -> int { ::_exit(1); }, Exit(1)},
    {"exit 2", [](const Held&) -> int { ::_exit(2); }, Exit(2)},
    {"allocate 1 MiB", [](const Held&) { void* p = std::malloc(1 << 20); std::memset(p, 1, 1 << 20); std::free(p); return 0; }, Exit(0)},
    {"die of SIGPIPE as a broken output does",
     [](const Held&) { ::signal(SIGPIPE, SIG_DFL); ::raise(SIGPIPE); return 1; }, Signal(SIGPIPE)},
    {"abort as the C library's fatal paths do", [](const Held&) -> int { std::abort(); }, Signal(SIGABRT)},
    {"open a file", [](const Held&) { return ErrnoOf(::open("/etc/passwd", O_RDONLY)); }, Exit(EPERM)},
    {"read another descriptor", [](const Held& held) { char c; return ErrnoOf(::read(held.spare, &c, 1)); }, Exit(EPERM)},
    {"map executable memory",
     [](const Held&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       return p == MAP_FAILED ? errno : 100;
     },
     Exit(EPERM)},
    {"signal another process", [](const Held&) { return ErrnoOf(::kill(::getppid(), 0)); }, Exit(EPERM)},
    {"socket", [](const Held&) { return ErrnoOf(::socket(AF_INET, SOCK_STREAM, 0)); }, Signal(SIGSYS)},
    {"connect",
     [](const Held& held) {
       sockaddr_in to{};
       to.sin_family = AF_INET;
       to.sin_port = htons(9);
       to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
       return ErrnoOf(::connect(held.spare, reinterpret_cast<sockaddr*>(&to), sizeof to));
     },
     Signal(SIGSYS)},
    {"execve",
     [](const Held&) {
       char* argv[] = {const_cast<char*>("true"), nullptr};
       return ErrnoOf(::execve("/bin/true", argv, environ));
     },
     Signal(SIGSYS)},
    {"sendto the connection", [](const Held& held) { return ErrnoOf(::sendto(held.source, "x", 1, 0, nullptr, 0)); },
     Signal(SIGSYS)},
    {"write to the connection", [](const Held& held) { return ErrnoOf(::write(held.source, "x", 1)); }, Signal(SIGSYS)},
    {"write to a fresh descriptor number", [](const Held&) { return ErrnoOf(::write(63, "x", 1)); }, Signal(SIGSYS)},
    {"fork", [](const Held&) { return ErrnoOf(::fork()); }, Signal(SIGSYS)},
};
// clang-format on

struct ChildRun {
  Ended ended;
  std::string out, err;
  std::string Describe() const {
    return ended.exited ? "exit " + std::to_string(ended.code) : std::string("signal ") + ::strsignal(ended.code);
  }
};

// Forks a child that confines itself and runs `act` (nullptr: only reports
// by its status whether the filter was installed).
ChildRun InConfinedChild(const Act* act) {
  int pair[2];
  Pipe out, err;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {Exit(-1), "", ""};
  Fd source(pair[0]), peer(pair[1]);
  Fd spare(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  (void)!::write(peer.Get(), "ping", 4);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);  // a hang ends as SIGALRM, which no case expects
    ::dup2(out.write.Get(), 1);
    ::dup2(err.write.Get(), 2);
    const Held held{source.Get(), peer.Get(), spare.Get()};
    const Confinement done = ConfineToCopy(held.source);
    if (act == nullptr) ::_exit(done.seccomp ? 0 : 1);
    ::_exit(act->run(held));
  }
  out.write.Close();
  err.write.Close();
  ChildRun run{Exit(-1), testsupport::ReadUpTo(out.read.Get(), 64), testsupport::ReadUpTo(err.read.Get(), 64)};
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    run.ended = WIFEXITED(status) ? Exit(WEXITSTATUS(status)) : Signal(WTERMSIG(status));
  }
  return run;
}

// Empty when confinement can be had here, else why not.
std::string WhyUnconfinable() {
  if (!Built()) return "this build leaves confinement off (sanitizers)";
  const ChildRun probe = InConfinedChild(nullptr);
  if (!probe.ended.exited || probe.ended.code != 0) return "the kernel or emulator offers no seccomp filter here";
  return "";
}

class ForbiddenActsTest : public testing::TestWithParam<Act> {};

TEST_P(ForbiddenActsTest, EndsAsTheKernelDecides) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const Act& act = GetParam();
  const ChildRun run = InConfinedChild(&act);
  const ChildRun wanted{act.expected, "", ""};
  EXPECT_EQ(run.ended.exited, act.expected.exited)
      << act.name << ": " << run.Describe() << ", wanted " << wanted.Describe();
  EXPECT_EQ(run.ended.code, act.expected.code)
      << act.name << ": " << run.Describe() << ", wanted " << wanted.Describe();
  if (std::string(act.name) == "write standard output and error") {
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
  } else {
    EXPECT_EQ(run.out, "");  // nothing the C library adds on its way down
  }
}

INSTANTIATE_TEST_SUITE_P(Acts, ForbiddenActsTest, testing::ValuesIn(kActs),
                         [](const testing::TestParamInfo<Act>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Landlock on its own: the filter refuses open before Landlock is asked, so
// what the child enforced is reported by ConfineToCopy itself.
TEST(ConfinementTest, LandlockEnforcedWhereTheKernelHasIt) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const long abi = ::syscall(444, nullptr, 0, 1U);
  if (abi <= 0) GTEST_SKIP() << "the kernel has no Landlock (errno " << errno << ")";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(report[1], STDOUT_FILENO);  // the one place, with 2, a confined child may write
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    (void)!::write(STDOUT_FILENO, &done.landlockAbi, sizeof done.landlockAbi);
    ::_exit(0);
  }
  ::close(report[1]);
  int enforced = -1;
  EXPECT_EQ(::read(report[0], &enforced, sizeof enforced), static_cast<ssize_t>(sizeof enforced));
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(enforced, abi);
}

}  // namespace
}  // namespace confine
