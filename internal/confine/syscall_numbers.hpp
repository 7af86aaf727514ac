// The system-call numbers and audit architecture the seccomp filter is built
// from, written out for every architecture the project ships, so that each
// architecture's filter can be built and examined on any machine.
//
// Native() is the table of the architecture being compiled; the tests check
// it against the C library's own numbers on each architecture's build, and
// every table against that architecture's kernel headers on any machine with
// Debian's cross compilers (kernel_numbers.cmake). A call the architecture
// does not have is kAbsent; the filter skips it.
//
// A killed call is named under every number the architecture gives it: the
// C library or an attacker may reach the same act by its alias (sendfile64
// on 32-bit ARM). The numbers checked for aliases of a killed call: a
// socketcall multiplexer (none of the shipped ABIs has one; ARM's is OABI
// only), send beside sendto (ARM only), sendfile64 (ARM only; 64-bit
// sendfile is the one call), an old mmap beside mmap2 (ARM's is OABI only).
#pragma once

#include <cstdint>
#include <string_view>

namespace confine {

inline constexpr int kAbsent = -1;

struct SyscallNumbers {
  std::string_view name;
  std::uint32_t auditArch;  // AUDIT_ARCH_* of <linux/audit.h>
  bool hasX32;              // x86-64: numbers with bit 30 set are the x32 ABI's, killed
  // Allowed, some with conditions on their arguments.
  int read, write, writev, close, poll, ppoll, ppollTime64, exit, exitGroup, rtSigreturn, restartSyscall;
  int rtSigaction, rtSigprocmask, getpid, gettid, tgkill, brk, mmap /* mmap2 on 32-bit ARM */, munmap;
  // Refused with EPERM, named so the reason stands beside them.
  int open, openat;
  // Death by SIGSYS (tgkill above, when not to this process).
  int socket, socketpair, connect, bind, listen, accept, accept4, send, sendto, sendmsg, sendmmsg, sendfile, sendfile64;
  int splice, vmsplice, tee, copyFileRange, pwrite64, pwritev, pwritev2;
  int kill, tkill, rtSigqueueinfo, rtTgsigqueueinfo, pidfdSendSignal, pidfdOpen, pidfdGetfd, processVmReadv;
  int processVmWritev;
  int execve, execveat, ptrace, clone, clone3, fork, vfork, ioUringSetup;
};

// clang-format off
inline constexpr SyscallNumbers kX8664{
  .name = "x86-64", .auditArch = 0xC000003E, .hasX32 = true,
  .read = 0, .write = 1, .writev = 20, .close = 3, .poll = 7, .ppoll = 271, .ppollTime64 = kAbsent,
  .exit = 60, .exitGroup = 231, .rtSigreturn = 15, .restartSyscall = 219,
  .rtSigaction = 13, .rtSigprocmask = 14, .getpid = 39, .gettid = 186, .tgkill = 234,
  .brk = 12, .mmap = 9, .munmap = 11,
  .open = 2, .openat = 257,
  .socket = 41, .socketpair = 53, .connect = 42, .bind = 49, .listen = 50, .accept = 43, .accept4 = 288,
  .send = kAbsent, .sendto = 44, .sendmsg = 46, .sendmmsg = 307, .sendfile = 40, .sendfile64 = kAbsent,
  .splice = 275, .vmsplice = 278, .tee = 276, .copyFileRange = 326,
  .pwrite64 = 18, .pwritev = 296, .pwritev2 = 328,
  .kill = 62, .tkill = 200, .rtSigqueueinfo = 129, .rtTgsigqueueinfo = 297, .pidfdSendSignal = 424,
  .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 310, .processVmWritev = 311,
  .execve = 59, .execveat = 322, .ptrace = 101, .clone = 56, .clone3 = 435, .fork = 57, .vfork = 58,
  .ioUringSetup = 425,
};

// AArch64 and RISC-V 64 share the generic table and differ in the audit
// architecture alone.
inline constexpr SyscallNumbers kAArch64{
  .name = "AArch64", .auditArch = 0xC00000B7, .hasX32 = false,
  .read = 63, .write = 64, .writev = 66, .close = 57, .poll = kAbsent, .ppoll = 73, .ppollTime64 = kAbsent,
  .exit = 93, .exitGroup = 94, .rtSigreturn = 139, .restartSyscall = 128,
  .rtSigaction = 134, .rtSigprocmask = 135, .getpid = 172, .gettid = 178, .tgkill = 131,
  .brk = 214, .mmap = 222, .munmap = 215,
  .open = kAbsent, .openat = 56,
  .socket = 198, .socketpair = 199, .connect = 203, .bind = 200, .listen = 201, .accept = 202, .accept4 = 242,
  .send = kAbsent, .sendto = 206, .sendmsg = 211, .sendmmsg = 269, .sendfile = 71, .sendfile64 = kAbsent,
  .splice = 76, .vmsplice = 75, .tee = 77, .copyFileRange = 285,
  .pwrite64 = 68, .pwritev = 70, .pwritev2 = 287,
  .kill = 129, .tkill = 130, .rtSigqueueinfo = 138, .rtTgsigqueueinfo = 240, .pidfdSendSignal = 424,
  .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 270, .processVmWritev = 271,
  .execve = 221, .execveat = 281, .ptrace = 117, .clone = 220, .clone3 = 435, .fork = kAbsent, .vfork = kAbsent,
  .ioUringSetup = 425,
};

inline constexpr SyscallNumbers kRiscv64 = [] {
  SyscallNumbers numbers = kAArch64;
  numbers.name = "RISC-V 64";
  numbers.auditArch = 0xC00000F3;
  return numbers;
}();

// 32-bit ARM, EABI: a C library with 64-bit time_t waits with ppoll_time64.
inline constexpr SyscallNumbers kArm{
  .name = "ARM", .auditArch = 0x40000028, .hasX32 = false,
  .read = 3, .write = 4, .writev = 146, .close = 6, .poll = 168, .ppoll = 336, .ppollTime64 = 414,
  .exit = 1, .exitGroup = 248, .rtSigreturn = 173, .restartSyscall = 0,
  .rtSigaction = 174, .rtSigprocmask = 175, .getpid = 20, .gettid = 224, .tgkill = 268,
  .brk = 45, .mmap = 192, .munmap = 91,
  .open = 5, .openat = 322,
  .socket = 281, .socketpair = 288, .connect = 283, .bind = 282, .listen = 284, .accept = 285, .accept4 = 366,
  .send = 289, .sendto = 290, .sendmsg = 296, .sendmmsg = 374, .sendfile = 187, .sendfile64 = 239,
  .splice = 340, .vmsplice = 343, .tee = 342, .copyFileRange = 391,
  .pwrite64 = 181, .pwritev = 362, .pwritev2 = 393,
  .kill = 37, .tkill = 238, .rtSigqueueinfo = 178, .rtTgsigqueueinfo = 363, .pidfdSendSignal = 424,
  .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 376, .processVmWritev = 377,
  .execve = 11, .execveat = 387, .ptrace = 26, .clone = 120, .clone3 = 435, .fork = 2, .vfork = 190,
  .ioUringSetup = 425,
};
// clang-format on

inline constexpr SyscallNumbers kShipped[] = {kX8664, kAArch64, kArm, kRiscv64};

/// The table of the architecture this is compiled for; nullptr elsewhere
/// (then no filter is installed).
inline constexpr const SyscallNumbers* Native() {
#if defined(__x86_64__) && !defined(__ILP32__)
  return &kX8664;
#elif defined(__aarch64__) && !defined(__ILP32__)
  return &kAArch64;
#elif defined(__arm__) && defined(__ARM_EABI__) && !defined(__ARMEB__)
  return &kArm;
#elif defined(__riscv) && __riscv_xlen == 64
  return &kRiscv64;
#else
  return nullptr;
#endif
}

}  // namespace confine
