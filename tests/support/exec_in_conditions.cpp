// Runs a program in conditions a sandbox or a careless parent can set, for
// tests that watch the program from outside:
//
//   exec_in_conditions [--refuse-close-range EPERM|ENOSYS]
//                      [--kill-confinement-calls | --allow-everything]
//                      [--no-proc] [--hold N]... [--soft-limit N]
//                      -- PROGRAM ARG...
//
//   --refuse-close-range  a seccomp filter answers close_range with that
//                         error (a container runtime's filter, or a kernel
//                         before Linux 5.9); it sets no_new_privs
//   --kill-confinement-calls
//                         a seccomp filter kills the process at seccomp and
//                         landlock_* (systemd 252's @system-service);
//                         no_new_privs is set only where the filter needs it
//                         (not root), so that root's runs show the program's
//   --allow-everything    a seccomp filter that allows every call (a
//                         runtime's profile that lists them all), set so too
//   --no-proc             a mount namespace of its own without /proc
//                         (needs root); /proc seen from outside still shows
//                         the program
//   --hold N              /dev/null held open at descriptor N, inherited
//   --soft-limit N        the soft RLIMIT_NOFILE lowered to N, the hard one
//                         left, after the held descriptors are placed
//
// Then it execs PROGRAM in its own place, so its pid is the program's.
// Exits 77 when this system cannot set a condition (no root, no seccomp,
// a hard limit too low for a held number), 125 on any other failure, each
// with the reason on standard error.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kill_filter_for_tests.hpp"
#include "landlock_abi.hpp"
#include "refusal_filter_for_tests.hpp"

namespace {

constexpr int kCannotHere = 77;
constexpr int kFailed = 125;

[[noreturn]] void Stop(int status, const std::string& why) {
  std::fprintf(stderr, "exec_in_conditions: %s: %s\n", why.c_str(), std::strerror(errno));
  std::exit(status);
}

int Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > (1 << 30)) {
    Stop(kFailed, std::string("not a number: ") + text);
  }
  return static_cast<int>(value);
}

void HideProc() {
  if (::unshare(CLONE_NEWNS) != 0) Stop(kCannotHere, "unshare(CLONE_NEWNS)");
  // Private first, so that the unmount stays in this namespace (a chroot
  // whose root is no mount point cannot be made so).
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Stop(kCannotHere, "mount --make-rprivate /");
  while (::umount2("/proc", MNT_DETACH) == 0) {
  }
  // Where /proc cannot be unmounted (under a chroot whose root is no mount
  // point of its own the kernel answers EINVAL), an empty file system laid
  // over it hides it as well: the program then finds no /proc/self/fd.
  if (::access("/proc/self/fd", F_OK) == 0 &&
      ::mount("none", "/proc", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0) {
    Stop(kCannotHere, "neither unmounting /proc nor covering it");
  }
  if (::access("/proc/self/fd", F_OK) == 0) Stop(kFailed, "/proc is still there");
}

void Hold(int number) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) Stop(kFailed, "getrlimit");
  if (limit.rlim_cur <= static_cast<rlim_t>(number)) {
    // Root may raise the hard limit too (a guest's default of 4096 is below
    // the numbers held); anyone else needs it high enough already.
    if (limit.rlim_max <= static_cast<rlim_t>(number)) limit.rlim_max = static_cast<rlim_t>(number) + 1;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) Stop(kCannotHere, "raising the descriptor limit above a held number");
  }
  const int file = ::open("/dev/null", O_RDONLY);
  if (file < 0 || ::dup2(file, number) != number) Stop(kFailed, "holding descriptor " + std::to_string(number));
  if (file != number) ::close(file);
}

}  // namespace

int main(int argc, char** argv) {
  int closeRangeError = 0;
  bool noProc = false;
  std::vector<int> held;
  int softLimit = -1;
  enum { kNone, kKillConfinementCalls, kAllowEverything } callersFilter = kNone;
  int next = 1;
  for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
    const std::string option = argv[next];
    const char* value = next + 1 < argc ? argv[next + 1] : "";
    if (option == "--refuse-close-range") {
      closeRangeError = std::strcmp(value, "EPERM") == 0 ? EPERM : std::strcmp(value, "ENOSYS") == 0 ? ENOSYS : 0;
      if (closeRangeError == 0) Stop(kFailed, std::string("not EPERM or ENOSYS: ") + value);
      ++next;
    } else if (option == "--kill-confinement-calls") {
      callersFilter = kKillConfinementCalls;
    } else if (option == "--allow-everything") {
      callersFilter = kAllowEverything;
    } else if (option == "--no-proc") {
      noProc = true;
    } else if (option == "--hold") {
      held.push_back(Number(value));
      ++next;
    } else if (option == "--soft-limit") {
      softLimit = Number(value);
      ++next;
    } else {
      Stop(kFailed, "unknown option " + option);
    }
  }
  if (next + 1 >= argc) Stop(kFailed, "no program after --");
  for (const int number : held) Hold(number);
  if (softLimit >= 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) Stop(kFailed, "getrlimit");
    limit.rlim_cur = static_cast<rlim_t>(softLimit);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) Stop(kFailed, "setrlimit");
  }
  if (noProc) HideProc();
  if (closeRangeError != 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Stop(kFailed, "no_new_privs");
    if (!confine::testing_only::InstallRefusals({{SYS_close_range, closeRangeError}})) {
      Stop(kCannotHere, "a seccomp filter");
    }
  }
  if (callersFilter != kNone) {
    if (::geteuid() != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Stop(kFailed, "no_new_privs");
    constexpr long kLandlockAddRule = __NR_landlock_create_ruleset + 1;
    const bool installed = callersFilter == kAllowEverything
                               ? confine::testing_only::InstallKills({})
                               : confine::testing_only::InstallKills({__NR_seccomp, __NR_landlock_create_ruleset,
                                                                      kLandlockAddRule, __NR_landlock_restrict_self});
    if (!installed) Stop(kCannotHere, "a seccomp filter");
  }
  ::execv(argv[next + 1], argv + next + 1);
  Stop(kFailed, std::string("exec ") + argv[next + 1]);
}
