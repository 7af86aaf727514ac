#include "confine.hpp"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "descriptors.hpp"
#include "filter.hpp"
#include "landlock_abi.hpp"
#include "syscall_numbers.hpp"

namespace confine {

#ifdef SERVER_CONFINEMENT_OFF
bool Built() { return false; }
Confinement ConfineToCopy(int) { return {}; }
#else
namespace {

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
// enforced, 0 when the kernel refused (its limit on stacked rulesets).
int Enforce(const Ruleset& ruleset) {
  if (ruleset.fd < 0) return 0;
  const bool restricted = ::syscall(__NR_landlock_restrict_self, ruleset.fd, 0) == 0;
  ::close(ruleset.fd);
  return restricted ? ruleset.abi : 0;
}

// The filter kills with SECCOMP_RET_KILL_PROCESS; asking whether the kernel
// has that action also tells whether seccomp filters can be had at all
// (qemu-user answers ENOSYS, a kernel without seccomp EINVAL).
bool SeccompAvailable() {
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  return ::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

}  // namespace

bool Built() { return true; }

Confinement ConfineToCopy(int source) {
  // What can be known to fail is asked before anything is applied: without
  // a table for this architecture or seccomp filters, nothing changes.
  const SyscallNumbers* numbers = Native();
  if (numbers == nullptr || !SeccompAvailable()) return {};
  std::vector<sock_filter> program = BuildFilter(*numbers, source, ::getpid());
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  const Ruleset ruleset = MakeLandlockRuleset();
  // Asked after the ruleset is made, so that its descriptor is counted in
  // whether the table has room for the listing.
  const ClosePlan close = PlanClose();
  // Both Landlock and an unprivileged filter need it; it also keeps any
  // later exec (which the filter forbids anyway) from gaining privileges.
  // It cannot fail where seccomp(2) exists (both came before it), but if it
  // did, nothing would have changed but the ruleset made.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    if (ruleset.fd >= 0) ::close(ruleset.fd);
    return {};
  }
  // From here on it is applied. Nothing inherited survives (but where the
  // close cannot know it reached the last number: closedAll), so the rules
  // below, which go by descriptor number, leave only 0, 1, 2 and the source.
  // The ruleset is kept until it is enforced: in the usual layout it is
  // descriptor 3, first in the way of the close.
  const int kept[] = {source, ruleset.fd};
  Confinement done;
  done.closedAll = CloseAllBut(close, kept).complete;
  // Landlock before the filter: its own calls are not on the filter's list.
  // The kernel may still refuse each of the two (its limits on stacked
  // Landlock rulesets and on the instructions of stacked filters, memory);
  // what was applied stays, and the report says what holds.
  done.landlockAbi = Enforce(ruleset);
  done.seccomp = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
  return done;
}
#endif

}  // namespace confine
