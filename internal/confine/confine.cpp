#include "confine.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "descriptors.hpp"
#include "filter.hpp"
#include "landlock_abi.hpp"
#include "syscall_numbers.hpp"

namespace confine {

#ifdef SERVER_CONFINEMENT_OFF
bool Built() { return false; }
Confinement ConfineToCopy(int) { return {}; }
Confinement testing_only::ConfineToCopyWithoutTable(int) { return {}; }
#else
namespace {

// The parts of the confinement by the calls of theirs that a caller's
// seccomp filter could answer with death; each is left out on its own.
enum Part : unsigned {
  kSeccomp,     // seccomp(2); prctl(PR_SET_SECCOMP) where seccomp answers ENOSYS
  kLandlock,    // landlock_create_ruleset, landlock_restrict_self
  kCloseRange,  // close_range
  kSelect,      // select, which finds the end of the table for the sweep
  kNoNewPrivs,  // prctl(PR_SET_NO_NEW_PRIVS)
  kParts,
};
constexpr unsigned kAllParts = (1U << kParts) - 1;
constexpr bool Has(unsigned parts, Part part) { return (parts & (1U << part)) != 0; }

// The probe's own preparation (core dumps off), before any part.
constexpr unsigned char kPreparing = 0xFF;

// Where a probing child says which part it is about to try: the last byte
// the parent reads names the part that killed it. -1 outside the probe.
struct Progress {
  int fd = -1;
  void Enter(unsigned char part) const {
    if (fd >= 0) (void)!::write(fd, &part, 1);
  }
};

int LandlockAbi() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// A Landlock ruleset with no filesystem right, no TCP bind or connect, no
// abstract UNIX socket or signal outside the process, as far as the kernel's
// ABI goes: no rule grants anything back. Descriptors opened before keep
// working. Made before anything is applied, so that the kernel's refusal
// (no Landlock, or it refuses the attributes) is known beforehand.
struct Ruleset {
  int abi = 0;
  int fd = -1;
};

Ruleset MakeLandlockRuleset() {
  const int abi = LandlockAbi();
  if (abi == 0) return {};
  landlock::RulesetAttr attr{landlock::FilesystemRights(abi), landlock::NetworkRights(abi), landlock::Scopes(abi)};
  const long fd = ::syscall(__NR_landlock_create_ruleset, &attr, landlock::AttrSize(abi), 0);
  if (fd < 0) return {};
  return {abi, static_cast<int>(fd)};
}

// Enforces the ruleset and closes its descriptor either way; the ABI
// enforced, 0 when the kernel refused (its limit on stacked rulesets, or
// neither no_new_privs nor CAP_SYS_ADMIN).
int Enforce(const Ruleset& ruleset) {
  if (ruleset.fd < 0) return 0;
  const bool restricted = ::syscall(__NR_landlock_restrict_self, ruleset.fd, 0) == 0;
  ::close(ruleset.fd);
  return restricted ? ruleset.abi : 0;
}

// The filter kills with SECCOMP_RET_KILL_PROCESS; asking whether the kernel
// has that action also tells whether seccomp filters can be had at all.
bool SeccompAvailable() {
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  return ::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

// After seccomp(2) answered ENOSYS: whether no seccomp filter can be had
// here at all, as under qemu-user (which answers ENOSYS to seccomp and
// EINVAL to its prctl form) or on a kernel built without filters, rather
// than a caller's filter refusing the call. A kernel with filters reads the
// program first and answers EFAULT for none.
bool NoSeccompHere() { return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr, 0, 0) != 0 && errno == EINVAL; }

// Whether a seccomp filter may already be in place: /proc/self/status says
// "Seccomp:" with another value than 0, or cannot be read. A kernel without
// seccomp prints no such line.
bool CallersFilterPossible() {
  const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (file < 0) return true;
  char text[8192];
  std::size_t length = 0;
  for (ssize_t got = 1; got > 0 && length < sizeof text;) {
    got = ::read(file, text + length, sizeof text - length);
    if (got > 0) length += static_cast<std::size_t>(got);
  }
  ::close(file);
  const std::string_view status(text, length);
  if (length == sizeof text || !status.starts_with("Name:")) return true;
  const std::size_t line = status.find("\nSeccomp:");
  if (line == std::string_view::npos) return false;
  const std::size_t value = status.find_first_not_of(" \t", line + 9);
  return value == std::string_view::npos || status[value] != '0';
}

// The confinement with the parts in `parts`; a probing child reports its
// progress to `progress` and keeps it open.
Confinement Apply(int source, const SyscallNumbers* numbers, unsigned parts, Progress progress) {
  // What can be known to fail is asked before anything is applied.
  bool filter = false;
  if (Has(parts, kSeccomp)) {
    progress.Enter(kSeccomp);
    filter = SeccompAvailable();
    // An emulator's own descriptors share the table: closing them would
    // break it. There, and on a kernel without seccomp filters, nothing
    // changes.
    if (!filter && errno == ENOSYS && NoSeccompHere()) return {};
  }
  // Without a table for this architecture, everything but the filter.
  filter = filter && numbers != nullptr;
  std::vector<sock_filter> program;
  if (filter) program = BuildFilter(*numbers, source, ::getpid());
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  Ruleset ruleset;
  if (Has(parts, kLandlock)) {
    progress.Enter(kLandlock);
    ruleset = MakeLandlockRuleset();
  }
  // Asked after the ruleset is made, so that its descriptor is counted in
  // whether the table has room for the listing.
  const CloseCalls calls{.closeRange = Has(parts, kCloseRange), .select = Has(parts, kSelect)};
  if (calls.closeRange) progress.Enter(kCloseRange);
  const ClosePlan close = PlanClose(calls);
  if (progress.fd >= 0 && calls.select) {
    // The close calls select only on its last way; the probe asks it anyway.
    progress.Enter(kSelect);
    (void)TableEnd();
  }
  Confinement done;
  // Landlock and an unprivileged filter need it; it also keeps any later
  // exec (which the filter forbids anyway) from gaining privileges.
  if (Has(parts, kNoNewPrivs)) {
    progress.Enter(kNoNewPrivs);
    done.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  }
  // From here on it is applied. The rules below go by descriptor number:
  // closed, nothing but 0, 1, 2 and the source is left for them. The
  // ruleset is kept until it is enforced: in the usual layout it is
  // descriptor 3, first in the way of the close.
  const int kept[] = {source, ruleset.fd, progress.fd};
  if (calls.closeRange) progress.Enter(kCloseRange);
  done.closedAll = CloseAllBut(close, kept).complete;
  // Landlock before the filter: its own calls are not on the filter's list.
  // The kernel may still refuse each of the two (its limits on stacked
  // Landlock rulesets and on the instructions of stacked filters, memory);
  // what was applied stays, and the result says what holds.
  if (ruleset.fd >= 0) progress.Enter(kLandlock);
  done.landlockAbi = Enforce(ruleset);
  if (filter) {
    progress.Enter(kSeccomp);
    done.seccomp = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
  }
  return done;
}

// The parts a caller's filter lets through: a child makes the confinement's
// calls, the very ones, in order, and ends; a part it died in is left out
// and the next child tries the rest. It copies nothing and is gone before
// the copy starts. 0 (no part) where no child can be made or seen end.
unsigned PartsThatSurvive(int source, const SyscallNumbers* numbers) {
  struct sigaction reaped {};
  reaped.sa_handler = SIG_DFL;
  struct sigaction saved {};
  // Inherited as ignored, SIGCHLD would take the child's status away.
  if (::sigaction(SIGCHLD, &reaped, &saved) != 0) return 0;
  unsigned parts = kAllParts;
  bool survived = false;
  for (unsigned round = 0; round <= kParts && !survived; ++round) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      parts = 0;
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      const Progress progress{ends[1]};
      progress.Enter(kPreparing);
      // No core from a death the parent expects, and no handler of its own:
      // SIGSYS and the rest keep their default action.
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
      (void)Apply(source, numbers, parts, progress);
      ::_exit(0);
    }
    ::close(ends[1]);
    unsigned char last = kPreparing, chunk[16];
    for (ssize_t got = 1; got > 0;) {
      got = pid > 0 ? ::read(ends[0], chunk, sizeof chunk) : 0;
      if (got > 0) last = chunk[got - 1];
    }
    ::close(ends[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      parts = 0;
      break;
    }
    survived = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!survived && last >= kParts) break;
    if (!survived) parts &= ~(1U << last);
  }
  ::sigaction(SIGCHLD, &saved, nullptr);
  return survived ? parts : 0;
}

}  // namespace

bool Built() { return true; }

Confinement ConfineToCopy(int source) {
  const SyscallNumbers* numbers = Native();
  return Apply(source, numbers, CallersFilterPossible() ? PartsThatSurvive(source, numbers) : kAllParts, Progress{});
}

Confinement testing_only::ConfineToCopyWithoutTable(int source) {
  return Apply(source, nullptr, CallersFilterPossible() ? PartsThatSurvive(source, nullptr) : kAllParts, Progress{});
}
#endif

}  // namespace confine
