// For the tests: a seccomp filter that kills the process at each named call
// and allows every other, as a service manager's or a container runtime's
// allow-list does to a call it does not list (systemd's @system-service
// without seccomp and landlock_*, for one). With no call named it allows
// everything, as a runtime's profile that lists them all.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace confine::testing_only {

/// Installs the filter; true when the kernel took it. Needs no_new_privs or
/// CAP_SYS_ADMIN.
inline bool InstallKills(std::span<const long> calls) {
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const long call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

inline bool InstallKills(std::initializer_list<long> calls) {
  return InstallKills(std::span<const long>(calls.begin(), calls.size()));
}

}  // namespace confine::testing_only
