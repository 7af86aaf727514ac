// For the tests: a seccomp filter a test child installs on itself to make
// the kernel answer one call with an error, as an old kernel, an emulator
// or a refusing kernel would, while everything else runs.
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

struct Refusal {
  long call;
  int error;
  // Only when the first argument has this value; -1: whatever it is.
  long firstArgument = -1;
};

// The low half of the first argument: first in a little-endian machine's
// 64-bit word, last in a big-endian one's (s390x).
inline constexpr std::uint32_t kFirstArgumentLow =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

/// Installs a filter answering each refused call with its error (ENOSYS
/// as a kernel without the call, EPERM as a sandbox's filter, ...); true
/// when the kernel took it. Needs no_new_privs or CAP_SYS_ADMIN.
inline bool InstallRefusals(std::span<const Refusal> refusals) {
  std::vector<sock_filter> program;
  for (const Refusal& refusal : refusals) {
    const auto error = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (refusal.error & SECCOMP_RET_DATA));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (refusal.firstArgument < 0) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refusal.call), 0, 1));
    } else {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refusal.call), 0, 3));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgumentLow));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refusal.firstArgument), 0, 1));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, error));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

inline bool InstallRefusals(std::initializer_list<Refusal> refusals) {
  return InstallRefusals(std::span<const Refusal>(refusals.begin(), refusals.size()));
}

}  // namespace confine::testing_only
