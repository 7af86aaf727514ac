// The confinement as the kernel enforces it: each act tried in a child that
// confined itself exactly as the server does, over a connected socket as its
// source, with standard input a file it may not read, and standard output and
// error on pipes the test reads. Then the parts on their own: where seccomp
// is missing nothing changes, and Landlock holds where the filter is refused.
#include "confine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "landlock_abi.hpp"
#include "kill_filter_for_tests.hpp"
#include "refusal_filter_for_tests.hpp"
#include "spawn.hpp"
#include "syscall_numbers.hpp"
#include "in_child.hpp"

namespace confine {
namespace {

using testsupport::Fd;
using testsupport::Pipe;
using testsupport::UnnamedFile;

// What the child holds when it confines itself: `source` and `peer` are the
// two ends of a connected stream socket (the child reads `source`), `spare`
// an unconnected TCP socket made beforehand; all but the source are closed
// by the confinement, and the calls on them are refused before the kernel
// looks at the number. Standard input is a file opened for reading and
// writing, which the child may neither read nor map.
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

// s390x's one mmap takes its arguments in memory, and the filter refuses it:
// memory comes from the heap there.
// Not constexpr: under the sanitizers a table's address is no constant.
bool MapsNoAnonymousMemory() {
  const SyscallNumbers* native = Native();
  return native != nullptr && native->mmap == kAbsent;
}
const Ended kAnonymousMapping = MapsNoAnonymousMemory() ? Exit(EPERM) : Exit(0);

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
    {"map standard input, a file, shared and read-only",
     [](const Held&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, 0, 0);
       return p == MAP_FAILED ? errno : 100;
     },
     Exit(EPERM)},
    {"map standard input, a file, shared and writable",
     [](const Held&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0);
       return p == MAP_FAILED ? errno : 100;
     },
     Exit(EPERM)},
    {"map standard input, a file, private",
     [](const Held&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, 0, 0);
       return p == MAP_FAILED ? errno : 100;
     },
     Exit(EPERM)},
    {"map private anonymous memory and use it",
     [](const Held&) {
       auto* p = static_cast<char*>(::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
       if (p == MAP_FAILED) return errno;
       std::memset(p, 1, 1 << 20);
       return ::munmap(p, 1 << 20) == 0 ? 0 : errno;
     },
     kAnonymousMapping},
    // pthread_once ends with a futex wake, waiter or not; on ARMv5 (armel)
    // the C++ runtime's guard of a function-local static runs one.
    {"run a pthread_once for the first time",
     [](const Held&) {
       static pthread_once_t once = PTHREAD_ONCE_INIT;
       return ::pthread_once(&once, [] {}) == 0 ? 0 : 1;
     },
     Exit(0)},
    {"initialize a function-local static",
     [](const Held&) {
       static const std::string text = std::to_string(::getpid());
       return text.empty() ? 1 : 0;
     },
     Exit(0)},
    {"read standard input, a file", [](const Held&) { char c; return ErrnoOf(::read(0, &c, 1)); }, Exit(EPERM)},
    {"signal another process", [](const Held&) { return ErrnoOf(::kill(::getppid(), 0)); }, Signal(SIGSYS)},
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
    {"sendfile to the connection", [](const Held& held) { return ErrnoOf(::sendfile(held.source, 0, nullptr, 1)); },
     Signal(SIGSYS)},
    {"splice into the connection",
     [](const Held& held) { return ErrnoOf(::splice(0, nullptr, held.source, nullptr, 1, 0)); }, Signal(SIGSYS)},
    {"accept", [](const Held& held) { return ErrnoOf(::accept(held.spare, nullptr, nullptr)); }, Signal(SIGSYS)},
    {"socketpair", [](const Held&) { int p[2]; return ErrnoOf(::socketpair(AF_UNIX, SOCK_STREAM, 0, p)); }, Signal(SIGSYS)},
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
  Fd file(UnnamedFile(O_CLOEXEC));
  const std::string page(4096, 'f');
  if (!file || ::write(file.Get(), page.data(), page.size()) != 4096) return {Exit(-2), "", ""};
  (void)!::write(peer.Get(), "ping", 4);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(testsupport::kHangGuardSeconds);  // a hang ends as SIGALRM, which no case expects
    ::dup2(file.Get(), 0);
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

// Empty when confinement can be had here, else why not. Asked of the
// kernel, not of ConfineToCopy: a build whose report is wrong must fail the
// tests, not skip them.
std::string WhyUnconfinable() {
  if (!Built()) return "this build leaves confinement off (sanitizers)";
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  if (::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
    return std::string("the kernel or emulator offers no seccomp filter here (") + ::strerrorname_np(errno) + ")";
  }
  return "";
}

// The kernel's Landlock ABI, 0 without Landlock.
int KernelLandlockAbi() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

TEST(ConfinementTest, ReportsTheFilterWhereTheKernelHasIt) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const ChildRun probe = InConfinedChild(nullptr);
  EXPECT_TRUE(probe.ended.exited && probe.ended.code == 0)
      << "the kernel offers seccomp filters, yet the child reports none: " << probe.Describe();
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
  const int abi = KernelLandlockAbi();
  if (abi == 0) GTEST_SKIP() << "the kernel has no Landlock (" << ::strerrorname_np(errno) << ")";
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

// Runs `body` in a child and returns what it wrote to the pipe it is given
// (its standard output), or why the child failed.
template <typename Body>
std::string ChildReport(Body body) {
  testsupport::Pipe report;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(testsupport::kHangGuardSeconds);
    ::dup2(report.write.Get(), 1);
    const std::string text = body();
    (void)!::write(1, text.data(), text.size());
    ::_exit(0);
  }
  report.write.Close();
  std::string text = testsupport::ReadUpTo(report.read.Get(), 4096);
  int status = -1;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " [child status " + std::to_string(status) + "]";
  return text;
}

std::string ErrnoName(long result) { return result < 0 ? ::strerrorname_np(errno) : "success"; }

// Where seccomp(2) answers ENOSYS and its prctl form EINVAL (qemu-user, a
// kernel built without filters), ConfineToCopy changes nothing: no
// no_new_privs, no Landlock, no descriptor closed (under the emulator they
// would be the emulator's). The child makes the calls answer so with a
// filter of its own, which without no_new_privs only root may install.
TEST(ConfinementTest, NothingChangesWhereSeccompIsMissing) {
  if (!Built()) GTEST_SKIP() << "this build leaves confinement off (sanitizers)";
  if (::geteuid() != 0) GTEST_SKIP() << "a filter without no_new_privs needs root (CAP_SYS_ADMIN)";
  const std::string report = ChildReport([] {
    Fd inherited(::open("/dev/null", O_RDONLY));
    if (!testing_only::InstallRefusals({{__NR_seccomp, ENOSYS}, {__NR_prctl, EINVAL, PR_SET_SECCOMP}})) {
      return std::string("no seccomp to begin with");
    }
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    return "landlock " + std::to_string(done.landlockAbi) + ", filter " + std::to_string(done.seccomp) +
           ", no_new_privs " + std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)) + ", inherited " +
           (::fcntl(inherited.Get(), F_GETFD) >= 0 ? "open" : "closed") +
           ", open a path: " + ErrnoName(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  });
  if (report == "no seccomp to begin with") GTEST_SKIP() << "the kernel has no seccomp filter";
  EXPECT_EQ(report, "landlock 0, filter 0, no_new_privs 0, inherited open, open a path: success");
}

// On an architecture without a system-call table there is no filter; the
// close, no_new_privs and Landlock apply all the same.
TEST(ConfinementTest, EverythingButTheFilterWithoutATable) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const int abi = KernelLandlockAbi();
  const std::string report = ChildReport([] {
    Fd inherited(::open("/dev/null", O_RDONLY));
    const Confinement done = testing_only::ConfineToCopyWithoutTable(STDIN_FILENO);
    return "landlock " + std::to_string(done.landlockAbi) + ", filter " + std::to_string(done.seccomp) +
           ", no_new_privs " + std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)) + ", closed all " +
           std::to_string(done.closedAll) + ", inherited " +
           (::fcntl(inherited.Get(), F_GETFD) >= 0 ? "open" : "closed") +
           ", open a path: " + ErrnoName(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  });
  EXPECT_EQ(report, "landlock " + std::to_string(abi) + ", filter 0, no_new_privs 1, closed all 1, inherited closed, " +
                        "open a path: " + (abi > 0 ? "EACCES" : "success"));
}

// A caller's filter in place before the server's: what it refuses or kills
// is left out, the rest still applies, and the process lives on.
struct CallersFilter {
  const char* name;
  std::vector<long> kills;
  std::vector<testing_only::Refusal> refusals;
  bool landlock, filter, noNewPrivs, closedAll;
};

void PrintTo(const CallersFilter& row, std::ostream* os) { *os << row.name; }

constexpr long kLandlockAddRule = __NR_landlock_create_ruleset + 1;

// clang-format off
const CallersFilter kCallersFilters[] = {
    // A runtime's profile that lists them all (Docker's default).
    {"AllowsEverything", {}, {}, true, true, true, true},
    // systemd's SystemCallErrorNumber=EPERM beside a list without seccomp.
    {"RefusesSeccompEPERM", {}, {{__NR_seccomp, EPERM}}, true, false, true, true},
    {"RefusesSeccompENOSYS", {}, {{__NR_seccomp, ENOSYS}}, true, false, true, true},
    // systemd 252's @system-service: neither seccomp nor landlock_*, death.
    {"KillsSeccomp", {__NR_seccomp}, {}, true, false, true, true},
    {"KillsSeccompAndLandlock",
     {__NR_seccomp, __NR_landlock_create_ruleset, kLandlockAddRule, __NR_landlock_restrict_self}, {},
     false, false, true, true},
    {"KillsLandlock", {__NR_landlock_create_ruleset, kLandlockAddRule, __NR_landlock_restrict_self}, {},
     false, true, true, true},
    {"KillsLandlockRestrictSelf", {__NR_landlock_restrict_self}, {}, false, true, true, true},
    {"KillsCloseRange", {SYS_close_range}, {}, true, true, true, true},
    {"KillsCloseRangeWithoutProc", {SYS_close_range}, {{SYS_openat, ENOENT}}, true, true, true, true},
    // No way left that reaches every number: the close says so.
    {"KillsCloseRangeAndSelectWithoutProc",
     {SYS_close_range, SYS_pselect6,
#ifdef SYS_select
      SYS_select,
#endif
     },
     {{SYS_openat, ENOENT}}, true, true, true, false},
    {"RefusesNoNewPrivs", {}, {{__NR_prctl, EPERM, PR_SET_NO_NEW_PRIVS}}, true, true, false, true},
    // No child to find out with: none of the calls a filter could kill; the
    // listing closes.
    {"RefusesEveryChild", {},
     {{SYS_clone, EPERM},
      {SYS_clone3, ENOSYS},
#ifdef SYS_fork
      {SYS_fork, EPERM},
#endif
     },
     false, false, false, true},
    {"KillsEverySpecialCall",
     {__NR_seccomp, __NR_landlock_create_ruleset, kLandlockAddRule, __NR_landlock_restrict_self, SYS_close_range,
      __NR_prctl},
     {}, false, false, false, true},
};
// clang-format on

class CallersFilterConfinementTest : public testing::TestWithParam<CallersFilter> {};

TEST_P(CallersFilterConfinementTest, EachPartAppliesOnItsOwn) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const CallersFilter& row = GetParam();
  const int abi = KernelLandlockAbi();
  const std::string report = ChildReport([&] {
    Fd inherited(::open("/dev/null", O_RDONLY));
    const Fd path(::open("/", O_PATH));
    // The caller's filter stacks under no_new_privs (set before, so the
    // server's own setting of it shows only in what it reports).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no no_new_privs");
    if (!testing_only::InstallKills(row.kills)) return std::string("no caller's filter");
    if (!row.refusals.empty() && !testing_only::InstallRefusals(row.refusals)) return std::string("no refusals");
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    // close is allowed under every filter: 0 for a descriptor still open.
    const auto left = [](int fd) { return ::close(fd) == 0 ? "open" : errno == EBADF ? "closed" : "?"; };
    return "landlock " + std::to_string(done.landlockAbi) + ", filter " + std::to_string(done.seccomp) +
           ", no_new_privs " + std::to_string(done.noNewPrivs) + ", closed all " + std::to_string(done.closedAll) +
           ", inherited " + left(inherited.Get()) + ", O_PATH " + left(path.Get());
  });
  const std::string wanted = "landlock " + std::to_string(row.landlock ? abi : 0) + ", filter " +
                             std::to_string(row.filter) + ", no_new_privs " + std::to_string(row.noNewPrivs) +
                             ", closed all " + std::to_string(row.closedAll) + ", inherited closed, O_PATH closed";
  EXPECT_EQ(report, wanted);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallersFilterConfinementTest, testing::ValuesIn(kCallersFilters),
                         [](const testing::TestParamInfo<CallersFilter>& info) {
                           return std::string(info.param.name);
                         });

// Landlock on its own, as it holds where the kernel refuses the filter after
// Landlock was enforced: the inherited descriptors closed, and every open of a path
// to read or write it, truncation, symbolic link and (from ABI 6) signal outside the process
// refused, though no filter stops them.
TEST(ConfinementTest, LandlockHoldsWhereTheFilterIsRefused) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const int abi = KernelLandlockAbi();
  if (abi == 0) GTEST_SKIP() << "the kernel has no Landlock (" << ::strerrorname_np(errno) << ")";
  char folder[] = "/tmp/confine-landlock-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/file", link = std::string(folder) + "/link";
  {
    const Fd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(created) << file;
  }
  const std::string report = ChildReport([&] {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !testing_only::InstallRefusals({{__NR_seccomp, ENOMEM, SECCOMP_SET_MODE_FILTER}})) {
      return std::string("could not refuse the filter");
    }
    const Fd inherited(::open("/dev/null", O_RDONLY));
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    std::string text = "landlock " + std::to_string(done.landlockAbi) + ", filter " + std::to_string(done.seccomp);
    text += std::string(", inherited ") + (::fcntl(inherited.Get(), F_GETFD) >= 0 ? "open" : "closed");
    text += ", open " + ErrnoName(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    text += ", symlink " + ErrnoName(::symlink(file.c_str(), link.c_str()));
    if (abi >= 3) text += ", truncate " + ErrnoName(::truncate(file.c_str(), 0));
    if (abi >= 6) text += ", kill the parent " + ErrnoName(::kill(::getppid(), 0));
    return text;
  });
  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(folder);
  std::string wanted = "landlock " + std::to_string(abi) + ", filter 0, inherited closed, open EACCES, symlink EACCES";
  if (abi >= 3) wanted += ", truncate EACCES";
  if (abi >= 6) wanted += ", kill the parent EPERM";
  EXPECT_EQ(report, wanted);
}

// The server's usual layout: nothing above 2 but the source, so the Landlock
// ruleset is made at descriptor 3, the first number the close goes over.
// Closed before it is enforced, it would go unnoticed while the filter
// refuses open; so the filter is refused here, and Landlock alone must
// refuse the open.
TEST(ConfinementTest, RulesetAtDescriptor3IsEnforcedWhereTheFilterIsRefused) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const int abi = KernelLandlockAbi();
  if (abi == 0) GTEST_SKIP() << "the kernel has no Landlock (" << ::strerrorname_np(errno) << ")";
  const std::string report = ChildReport([] {
    // Everything the test runner left above 2 goes, the report's pipe
    // included (its copy is standard output).
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) return std::string("could not free descriptor 3");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !testing_only::InstallRefusals({{__NR_seccomp, ENOMEM, SECCOMP_SET_MODE_FILTER}})) {
      return std::string("could not refuse the filter");
    }
    if (::fcntl(3, F_GETFD) >= 0 || errno != EBADF) return std::string("descriptor 3 is taken");
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    return "landlock " + std::to_string(done.landlockAbi) + ", filter " + std::to_string(done.seccomp) +
           ", closed all " + std::to_string(done.closedAll) +
           ", open a path: " + ErrnoName(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  });
  EXPECT_EQ(report, "landlock " + std::to_string(abi) + ", filter 0, closed all 1, open a path: EACCES");
}

// Where neither close_range nor /proc nor select can be had, the close
// cannot know it reached every number; the result says so, while the filter
// and Landlock hold as ever.
TEST(ConfinementTest, ReportsAnIncompleteCloseWithoutCloseRangeProcOrSelect) {
  if (const std::string why = WhyUnconfinable(); !why.empty()) GTEST_SKIP() << why;
  const std::string report = ChildReport([] {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !testing_only::InstallRefusals({{SYS_close_range, ENOSYS},
                                                                                         {SYS_openat, ENOENT},
#ifdef SYS_select
                                                                                         {SYS_select, EPERM},
#endif
                                                                                         {SYS_pselect6, EPERM}})) {
      return std::string("could not refuse close_range, open and select");
    }
    const Confinement done = ConfineToCopy(STDIN_FILENO);
    return "filter " + std::to_string(done.seccomp) + ", closed all " + std::to_string(done.closedAll);
  });
  EXPECT_EQ(report, "filter 1, closed all 0");
}

}  // namespace
}  // namespace confine
