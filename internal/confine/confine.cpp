#include "confine.hpp"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// No filesystem right, no TCP bind or connect, no abstract UNIX socket or
// signal outside the process, as far as the kernel's ABI goes: no rule grants
// anything back. Descriptors opened before keep working.
int RestrictWithLandlock() {
  const int abi = LandlockAbi();
  if (abi == 0) return 0;
  landlock::RulesetAttr attr{landlock::FilesystemRights(abi), landlock::NetworkRights(abi), landlock::Scopes(abi)};
  const long ruleset = ::syscall(__NR_landlock_create_ruleset, &attr, landlock::AttrSize(abi), 0);
  if (ruleset < 0) return 0;
  const bool restricted = ::syscall(__NR_landlock_restrict_self, static_cast<int>(ruleset), 0) == 0;
  ::close(static_cast<int>(ruleset));
  return restricted ? abi : 0;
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
  const SyscallNumbers* numbers = Native();
  if (numbers == nullptr || !SeccompAvailable()) return {};
  // Both Landlock and an unprivileged filter need it; it also keeps any
  // later exec (which the filter forbids anyway) from gaining privileges.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return {};
  Confinement done;
  // Landlock first: its own calls are not on the filter's list.
  done.landlockAbi = RestrictWithLandlock();
  std::vector<sock_filter> program = BuildFilter(*numbers, source, ::getpid());
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  done.seccomp = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
  return done;
}
#endif

}  // namespace confine
