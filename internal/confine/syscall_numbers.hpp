// The system-call numbers, audit architecture, byte order and MAP_ANONYMOUS
// the seccomp filter is built from, written out for every architecture the project ships, so that each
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
  std::uint32_t auditArch;     // AUDIT_ARCH_* of <linux/audit.h>
  bool hasX32;                 // x86-64: numbers with bit 30 set are the x32 ABI's, killed
  bool bigEndian;              // the high half of a 64-bit argument comes first in seccomp_data
  std::uint32_t mapAnonymous;  // MAP_ANONYMOUS of <asm/mman.h> (0x800 on MIPS)
  // Allowed, some with conditions on their arguments.
  int read, write, writev, close, poll, ppoll, ppollTime64, exit, exitGroup, rtSigreturn, restartSyscall;
  int rtSigaction, rtSigprocmask, getpid, gettid, tgkill, brk, mmap /* mmap2 where there is one */, munmap;
  // Refused with EPERM, named so the reason stands beside them.
  int open, openat;
  // Death by SIGSYS (tgkill above, when not to this process).
  int socket, socketpair, connect, bind, listen, accept, accept4, send, sendto, sendmsg, sendmmsg, sendfile, sendfile64;
  int splice, vmsplice, tee, copyFileRange, pwrite64, pwritev, pwritev2;
  int kill, tkill, rtSigqueueinfo, rtTgsigqueueinfo, pidfdSendSignal, pidfdOpen, pidfdGetfd, processVmReadv;
  int processVmWritev;
  int execve, execveat, ptrace, clone, clone3, fork, vfork, ioUringSetup;
  // socketcall: one number for socket, connect, send... (killed). oldMmap:
  // the other mmap, refused; on i386 and s390x its arguments are in memory,
  // where no filter can read them (s390x has no other, so no mmap at all).
  // futex: only the private wake the C library's pthread_once ends with.
  int socketcall, oldMmap, futex, futexTime64;
};

// clang-format off
inline constexpr SyscallNumbers kX8664{
  .name = "x86-64", .auditArch = 0xC000003E, .hasX32 = true, .bigEndian = false, .mapAnonymous = 0x20,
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
  .socketcall = kAbsent, .oldMmap = kAbsent, .futex = 202, .futexTime64 = kAbsent,
};

// AArch64 and RISC-V 64 share the generic table and differ in the audit
// architecture alone.
inline constexpr SyscallNumbers kAArch64{
  .name = "AArch64", .auditArch = 0xC00000B7, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x20,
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
  .socketcall = kAbsent, .oldMmap = kAbsent, .futex = 98, .futexTime64 = kAbsent,
};

inline constexpr SyscallNumbers kRiscv64 = [] {
  SyscallNumbers numbers = kAArch64;
  numbers.name = "RISC-V 64";
  numbers.auditArch = 0xC00000F3;
  return numbers;
}();

// 32-bit ARM, EABI: a C library with 64-bit time_t waits with ppoll_time64.
inline constexpr SyscallNumbers kArm{
  .name = "ARM", .auditArch = 0x40000028, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x20,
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
  .socketcall = kAbsent, .oldMmap = kAbsent, .futex = 240, .futexTime64 = 422,
};

// 32-bit x86: sockets also through socketcall; the old mmap's arguments are
// in memory, mmap2's in registers.
inline constexpr SyscallNumbers kI386{
  .name = "i386", .auditArch = 0x40000003, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x20,
  .read = 3, .write = 4, .writev = 146, .close = 6, .poll = 168, .ppoll = 309, .ppollTime64 = 414, .exit = 1,
  .exitGroup = 252, .rtSigreturn = 173, .restartSyscall = 0, .rtSigaction = 174, .rtSigprocmask = 175,
  .getpid = 20, .gettid = 224, .tgkill = 270, .brk = 45, .mmap = 192, .munmap = 91, .open = 5, .openat = 295,
  .socket = 359, .socketpair = 360, .connect = 362, .bind = 361, .listen = 363, .accept = kAbsent,
  .accept4 = 364, .send = kAbsent, .sendto = 369, .sendmsg = 370, .sendmmsg = 345, .sendfile = 187,
  .sendfile64 = 239, .splice = 313, .vmsplice = 316, .tee = 315, .copyFileRange = 377, .pwrite64 = 181,
  .pwritev = 334, .pwritev2 = 379, .kill = 37, .tkill = 238, .rtSigqueueinfo = 178, .rtTgsigqueueinfo = 335,
  .pidfdSendSignal = 424, .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 347, .processVmWritev = 348,
  .execve = 11, .execveat = 358, .ptrace = 26, .clone = 120, .clone3 = 435, .fork = 2, .vfork = 190,
  .ioUringSetup = 425, .socketcall = 102, .oldMmap = 90, .futex = 240, .futexTime64 = 422,
};

// 64-bit POWER, little endian: socketcall beside the direct socket calls.
inline constexpr SyscallNumbers kPpc64le{
  .name = "PowerPC 64 LE", .auditArch = 0xC0000015, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x20,
  .read = 3, .write = 4, .writev = 146, .close = 6, .poll = 167, .ppoll = 281, .ppollTime64 = kAbsent,
  .exit = 1, .exitGroup = 234, .rtSigreturn = 172, .restartSyscall = 0, .rtSigaction = 173,
  .rtSigprocmask = 174, .getpid = 20, .gettid = 207, .tgkill = 250, .brk = 45, .mmap = 90, .munmap = 91,
  .open = 5, .openat = 286, .socket = 326, .socketpair = 333, .connect = 328, .bind = 327, .listen = 329,
  .accept = 330, .accept4 = 344, .send = 334, .sendto = 335, .sendmsg = 341, .sendmmsg = 349, .sendfile = 186,
  .sendfile64 = kAbsent, .splice = 283, .vmsplice = 285, .tee = 284, .copyFileRange = 379, .pwrite64 = 180,
  .pwritev = 321, .pwritev2 = 381, .kill = 37, .tkill = 208, .rtSigqueueinfo = 177, .rtTgsigqueueinfo = 322,
  .pidfdSendSignal = 424, .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 351, .processVmWritev = 352,
  .execve = 11, .execveat = 362, .ptrace = 26, .clone = 120, .clone3 = 435, .fork = 2, .vfork = 189,
  .ioUringSetup = 425, .socketcall = 102, .oldMmap = kAbsent, .futex = 221, .futexTime64 = kAbsent,
};

// IBM Z, big endian: socketcall beside the direct calls, and one mmap, whose
// arguments are in memory: refused.
inline constexpr SyscallNumbers kS390x{
  .name = "s390x", .auditArch = 0x80000016, .hasX32 = false, .bigEndian = true, .mapAnonymous = 0x20,
  .read = 3, .write = 4, .writev = 146, .close = 6, .poll = 168, .ppoll = 302, .ppollTime64 = kAbsent,
  .exit = 1, .exitGroup = 248, .rtSigreturn = 173, .restartSyscall = 7, .rtSigaction = 174,
  .rtSigprocmask = 175, .getpid = 20, .gettid = 236, .tgkill = 241, .brk = 45, .mmap = kAbsent, .munmap = 91,
  .open = 5, .openat = 288, .socket = 359, .socketpair = 360, .connect = 362, .bind = 361, .listen = 363,
  .accept = kAbsent, .accept4 = 364, .send = kAbsent, .sendto = 369, .sendmsg = 370, .sendmmsg = 358,
  .sendfile = 187, .sendfile64 = kAbsent, .splice = 306, .vmsplice = 309, .tee = 308, .copyFileRange = 375,
  .pwrite64 = 181, .pwritev = 329, .pwritev2 = 377, .kill = 37, .tkill = 237, .rtSigqueueinfo = 178,
  .rtTgsigqueueinfo = 330, .pidfdSendSignal = 424, .pidfdOpen = 434, .pidfdGetfd = 438, .processVmReadv = 340,
  .processVmWritev = 341, .execve = 11, .execveat = 354, .ptrace = 26, .clone = 120, .clone3 = 435, .fork = 2,
  .vfork = 190, .ioUringSetup = 425, .socketcall = 102, .oldMmap = 90, .futex = 238, .futexTime64 = kAbsent,
};

// 64-bit MIPS, little endian, the n64 ABI: its numbers start at 5000.
inline constexpr SyscallNumbers kMips64el{
  .name = "MIPS64 n64", .auditArch = 0xC0000008, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x800,
  .read = 5000 + 0, .write = 5000 + 1, .writev = 5000 + 19, .close = 5000 + 3, .poll = 5000 + 7,
  .ppoll = 5000 + 261, .ppollTime64 = kAbsent, .exit = 5000 + 58, .exitGroup = 5000 + 205,
  .rtSigreturn = 5000 + 211, .restartSyscall = 5000 + 213, .rtSigaction = 5000 + 13,
  .rtSigprocmask = 5000 + 14, .getpid = 5000 + 38, .gettid = 5000 + 178, .tgkill = 5000 + 225,
  .brk = 5000 + 12, .mmap = 5000 + 9, .munmap = 5000 + 11, .open = 5000 + 2, .openat = 5000 + 247,
  .socket = 5000 + 40, .socketpair = 5000 + 52, .connect = 5000 + 41, .bind = 5000 + 48, .listen = 5000 + 49,
  .accept = 5000 + 42, .accept4 = 5000 + 293, .send = kAbsent, .sendto = 5000 + 43, .sendmsg = 5000 + 45,
  .sendmmsg = 5000 + 302, .sendfile = 5000 + 39, .sendfile64 = kAbsent, .splice = 5000 + 263,
  .vmsplice = 5000 + 266, .tee = 5000 + 265, .copyFileRange = 5000 + 320, .pwrite64 = 5000 + 17,
  .pwritev = 5000 + 290, .pwritev2 = 5000 + 322, .kill = 5000 + 60, .tkill = 5000 + 192,
  .rtSigqueueinfo = 5000 + 127, .rtTgsigqueueinfo = 5000 + 291, .pidfdSendSignal = 5000 + 424,
  .pidfdOpen = 5000 + 434, .pidfdGetfd = 5000 + 438, .processVmReadv = 5000 + 304,
  .processVmWritev = 5000 + 305, .execve = 5000 + 57, .execveat = 5000 + 316, .ptrace = 5000 + 99,
  .clone = 5000 + 55, .clone3 = 5000 + 435, .fork = 5000 + 56, .vfork = kAbsent, .ioUringSetup = 5000 + 425,
  .socketcall = kAbsent, .oldMmap = kAbsent, .futex = 5000 + 194, .futexTime64 = kAbsent,
};

// 32-bit MIPS, little endian, the o32 ABI: numbers from 4000, socketcall,
// and mmap (byte offset) beside mmap2 (page offset), both with their
// arguments in registers.
inline constexpr SyscallNumbers kMipsel{
  .name = "MIPS o32", .auditArch = 0x40000008, .hasX32 = false, .bigEndian = false, .mapAnonymous = 0x800,
  .read = 4000 + 3, .write = 4000 + 4, .writev = 4000 + 146, .close = 4000 + 6, .poll = 4000 + 188,
  .ppoll = 4000 + 302, .ppollTime64 = 4000 + 414, .exit = 4000 + 1, .exitGroup = 4000 + 246,
  .rtSigreturn = 4000 + 193, .restartSyscall = 4000 + 253, .rtSigaction = 4000 + 194,
  .rtSigprocmask = 4000 + 195, .getpid = 4000 + 20, .gettid = 4000 + 222, .tgkill = 4000 + 266,
  .brk = 4000 + 45, .mmap = 4000 + 210, .munmap = 4000 + 91, .open = 4000 + 5, .openat = 4000 + 288,
  .socket = 4000 + 183, .socketpair = 4000 + 184, .connect = 4000 + 170, .bind = 4000 + 169,
  .listen = 4000 + 174, .accept = 4000 + 168, .accept4 = 4000 + 334, .send = 4000 + 178, .sendto = 4000 + 180,
  .sendmsg = 4000 + 179, .sendmmsg = 4000 + 343, .sendfile = 4000 + 207, .sendfile64 = 4000 + 237,
  .splice = 4000 + 304, .vmsplice = 4000 + 307, .tee = 4000 + 306, .copyFileRange = 4000 + 360,
  .pwrite64 = 4000 + 201, .pwritev = 4000 + 331, .pwritev2 = 4000 + 362, .kill = 4000 + 37,
  .tkill = 4000 + 236, .rtSigqueueinfo = 4000 + 198, .rtTgsigqueueinfo = 4000 + 332,
  .pidfdSendSignal = 4000 + 424, .pidfdOpen = 4000 + 434, .pidfdGetfd = 4000 + 438,
  .processVmReadv = 4000 + 345, .processVmWritev = 4000 + 346, .execve = 4000 + 11, .execveat = 4000 + 356,
  .ptrace = 4000 + 26, .clone = 4000 + 120, .clone3 = 4000 + 435, .fork = 4000 + 2, .vfork = kAbsent,
  .ioUringSetup = 4000 + 425, .socketcall = 4000 + 102, .oldMmap = 4000 + 90, .futex = 4000 + 238,
  .futexTime64 = 4000 + 422,
};
// clang-format on

inline constexpr SyscallNumbers kShipped[] = {kX8664,   kAArch64, kArm,      kRiscv64, kI386,
                                              kPpc64le, kS390x,   kMips64el, kMipsel};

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
#elif defined(__i386__)
  return &kI386;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return &kPpc64le;
#elif defined(__s390x__)
  return &kS390x;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
  return &kMips64el;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
  return &kMipsel;
#else
  return nullptr;
#endif
}

}  // namespace confine
