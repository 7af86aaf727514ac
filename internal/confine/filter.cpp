#include "filter.hpp"

#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace confine {
namespace {

using N = SyscallNumbers;

// clang-format off
constexpr std::array kRuleTable{
  // The copy and its exit.
  Rule{&N::read, "read", Verdict::AllowSourceOnly,
       "the copy reads the connection, or standard input with --stdio; nothing else is left to read"},
  Rule{&N::write, "write", Verdict::AllowStdoutStderr,
       "received bytes to standard output, diagnostics to standard error; a write anywhere else, "
       "the connection above all, is a fault the kernel stops"},
  Rule{&N::writev, "writev", Verdict::AllowStdoutStderr,
       "the C library's fatal messages (stack smashing, heap corruption) go to standard error this way"},
  Rule{&N::close, "close", Verdict::Allow, "the connection is closed once the copy ends"},
  Rule{&N::poll, "poll", Verdict::Allow, "the wait for a non-blocking source or output to become ready"},
  Rule{&N::ppoll, "ppoll", Verdict::Allow, "the same wait where the C library makes poll of ppoll"},
  Rule{&N::ppollTime64, "ppoll_time64", Verdict::Allow, "the same wait with a 64-bit time_t on 32-bit ARM"},
  Rule{&N::exit, "exit", Verdict::Allow, "the end of the thread"},
  Rule{&N::exitGroup, "exit_group", Verdict::Allow, "the end of the process, with every status"},
  Rule{&N::rtSigreturn, "rt_sigreturn", Verdict::Allow,
       "the kernel's return path from a signal frame; a tracer's or the job control's stop needs it"},
  Rule{&N::restartSyscall, "restart_syscall", Verdict::Allow,
       "a wait interrupted by SIGSTOP/SIGTSTP resumes with it after SIGCONT"},
  // The copy buffer is allocated once the copy starts, after confinement.
  Rule{&N::brk, "brk", Verdict::Allow, "the C library's heap: the copy buffer and error texts"},
  Rule{&N::mmap, "mmap", Verdict::AllowAnonymousOnly,
       "large allocations and the C library's fatal message, as private anonymous memory; never executable, "
       "and never a file: a mapping is read and written without read or write, and Landlock checks only opens"},
  Rule{&N::oldMmap, "old_mmap", Verdict::Refuse,
       "the other mmap: on i386 and s390x its arguments are in memory, where no filter can read them; "
       "the C library maps with the one above, and on s390x, which has no other, malloc takes the heap instead"},
  Rule{&N::munmap, "munmap", Verdict::Allow, "returns what mmap gave"},
  // pthread_once wakes any waiter when it ends, waiter or not: the C++
  // runtime's guard of a function-local static goes through it where the
  // processor has no atomic instructions (ARMv5, armel).
  Rule{&N::futex, "futex", Verdict::AllowPrivateWakeOnly,
       "the wake that ends pthread_once; a private futex is this process's memory, and it has one thread"},
  Rule{&N::futexTime64, "futex_time64", Verdict::AllowPrivateWakeOnly, "futex under its 64-bit time_t name"},
  // Death by SIGPIPE on a broken output, and abort() on the C library's
  // fatal paths: restore the default action, unblock, signal oneself.
  Rule{&N::rtSigaction, "rt_sigaction", Verdict::Allow, "SIGPIPE (and SIGABRT) back to the default action"},
  Rule{&N::rtSigprocmask, "rt_sigprocmask", Verdict::Allow, "unblocks the signal; raise() masks around its kill"},
  Rule{&N::getpid, "getpid", Verdict::Allow, "raise() names the process to signal"},
  Rule{&N::gettid, "gettid", Verdict::Allow, "raise() names the thread to signal"},
  Rule{&N::tgkill, "tgkill", Verdict::AllowSelfOnly,
       "raise() delivers SIGPIPE or SIGABRT to this process; to another, death as for kill below"},
  // What a fatal path may try and must be told no, not killed for: the
  // C library tries the terminal before standard error for its last words.
  Rule{&N::open, "open", Verdict::Refuse, "no path is needed once the source is held"},
  Rule{&N::openat, "openat", Verdict::Refuse, "no path is needed once the source is held"},
  // The acts an attacker in the process would want: death, not an error
  // code a fault could ignore and try the next thing.
  Rule{&N::socket, "socket", Verdict::Kill, "no new connection or socket of any kind"},
  Rule{&N::socketcall, "socketcall", Verdict::Kill,
       "socket, connect, accept, send... by one number (i386, PowerPC, s390x, MIPS o32): no call of it is needed"},
  Rule{&N::socketpair, "socketpair", Verdict::Kill, "no new socket of any kind"},
  Rule{&N::connect, "connect", Verdict::Kill, "no connection elsewhere"},
  Rule{&N::bind, "bind", Verdict::Kill, "no new listener"},
  Rule{&N::listen, "listen", Verdict::Kill, "no new listener"},
  Rule{&N::accept, "accept", Verdict::Kill, "the one peer is accepted already"},
  Rule{&N::accept4, "accept4", Verdict::Kill, "the one peer is accepted already"},
  Rule{&N::send, "send", Verdict::Kill, "not one byte back to the peer"},
  Rule{&N::sendto, "sendto", Verdict::Kill, "not one byte back to the peer"},
  Rule{&N::sendmsg, "sendmsg", Verdict::Kill, "not one byte back to the peer"},
  Rule{&N::sendmmsg, "sendmmsg", Verdict::Kill, "not one byte back to the peer"},
  Rule{&N::sendfile, "sendfile", Verdict::Kill, "a write to any descriptor, the connection included"},
  Rule{&N::sendfile64, "sendfile64", Verdict::Kill, "sendfile under its 32-bit ARM name"},
  Rule{&N::splice, "splice", Verdict::Kill, "a write to any descriptor, the connection included"},
  // The other ways to write a descriptor: the copy writes with write alone,
  // so these die on every descriptor, standard output included.
  Rule{&N::vmsplice, "vmsplice", Verdict::Kill, "a write into a pipe"},
  Rule{&N::tee, "tee", Verdict::Kill, "a write into a pipe"},
  Rule{&N::copyFileRange, "copy_file_range", Verdict::Kill, "a write into a file"},
  Rule{&N::pwrite64, "pwrite64", Verdict::Kill, "a write at an offset"},
  Rule{&N::pwritev, "pwritev", Verdict::Kill, "a write at an offset"},
  Rule{&N::pwritev2, "pwritev2", Verdict::Kill, "with offset -1 a write like write(), a socket included"},
  // Reaching another process: a signal, its memory, a handle on it. The
  // program's own signals go by tgkill (above); SIGPIPE from a broken
  // output is the kernel's, no call of ours.
  Rule{&N::kill, "kill", Verdict::Kill, "a signal to another process (the C library's raise uses tgkill)"},
  Rule{&N::tkill, "tkill", Verdict::Kill, "a signal to another thread or process"},
  Rule{&N::rtSigqueueinfo, "rt_sigqueueinfo", Verdict::Kill, "a signal with data, to any process"},
  Rule{&N::rtTgsigqueueinfo, "rt_tgsigqueueinfo", Verdict::Kill, "a signal with data, to any thread"},
  Rule{&N::pidfdSendSignal, "pidfd_send_signal", Verdict::Kill, "a signal by process descriptor"},
  Rule{&N::pidfdOpen, "pidfd_open", Verdict::Kill, "a handle on another process"},
  Rule{&N::pidfdGetfd, "pidfd_getfd", Verdict::Kill, "a copy of another process's descriptor"},
  Rule{&N::processVmReadv, "process_vm_readv", Verdict::Kill, "reads another process's memory"},
  Rule{&N::processVmWritev, "process_vm_writev", Verdict::Kill, "writes another process's memory"},
  Rule{&N::execve, "execve", Verdict::Kill, "no other program"},
  Rule{&N::execveat, "execveat", Verdict::Kill, "no other program"},
  Rule{&N::ptrace, "ptrace", Verdict::Kill, "no tracing of anything (being traced needs no call of ours)"},
  Rule{&N::clone, "clone", Verdict::Kill, "no new process or thread"},
  Rule{&N::clone3, "clone3", Verdict::Kill, "no new process or thread"},
  Rule{&N::fork, "fork", Verdict::Kill, "no new process"},
  Rule{&N::vfork, "vfork", Verdict::Kill, "no new process"},
  Rule{&N::ioUringSetup, "io_uring_setup", Verdict::Kill, "its operations would pass by this filter"},
};
// clang-format on

// Offsets into struct seccomp_data. Its 64-bit arguments are in the
// architecture's byte order: the low 32 bits come first on a little-endian
// one, last on a big-endian one (s390x). Descriptors, process ids,
// protection bits and futex operations are 32-bit values, and the kernel
// ignores the rest.
constexpr std::uint32_t kNrOffset = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArchOffset = offsetof(seccomp_data, arch);
std::uint32_t ArgLow(const SyscallNumbers& numbers, int index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(index) +
                                    (numbers.bigEndian ? 4 : 0));
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t kEperm = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// The x32 ABI marks its numbers with this bit on x86-64.
constexpr std::uint32_t kX32Bit = 0x40000000;
// What a tracer writes over the number of a call it skips, as strace does
// to inject a fault; the kernel runs nothing for it.
constexpr std::uint32_t kSkippedByTracer = 0xFFFFFFFF;
// The bits of mmap's flags that say what is mapped: the mapping's type (the
// same values on every architecture) and MAP_ANONYMOUS (the table's: MIPS
// has its own).
constexpr std::uint32_t kMapType = 0x0f, kMapPrivate = 0x02, kProtExec = 0x04;
static_assert(MAP_TYPE == kMapType && MAP_PRIVATE == kMapPrivate && PROT_EXEC == kProtExec);
// futex(2)'s operation for a wake of a process-private futex.
constexpr std::uint32_t kFutexWakePrivate = FUTEX_WAKE | FUTEX_PRIVATE_FLAG;
// The descriptor -1 as the low word of an argument.
constexpr std::uint32_t kNoDescriptor = 0xFFFFFFFF;

sock_filter Load(std::uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter Return(std::uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }
sock_filter JumpIfEqual(std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, ifTrue, ifFalse);
}

// Allows when the argument is one of `values`, else returns `otherwise`.
std::vector<sock_filter> AllowArgIn(const SyscallNumbers& numbers, int argument,
                                    std::initializer_list<std::uint32_t> values, std::uint32_t otherwise) {
  std::vector<sock_filter> body{Load(ArgLow(numbers, argument))};
  auto left = static_cast<std::uint8_t>(values.size());
  for (std::uint32_t value : values) body.push_back(JumpIfEqual(value, left--, 0));
  body.push_back(Return(otherwise));
  body.push_back(Return(kAllow));
  return body;
}

std::vector<sock_filter> Body(const SyscallNumbers& numbers, Verdict verdict, int source, pid_t self) {
  switch (verdict) {
    case Verdict::Allow:
      return {Return(kAllow)};
    case Verdict::AllowSourceOnly:
      return AllowArgIn(numbers, 0, {static_cast<std::uint32_t>(source)}, kEperm);
    case Verdict::AllowStdoutStderr:
      return AllowArgIn(numbers, 0, {1, 2}, kKill);
    case Verdict::AllowPrivateWakeOnly:
      return AllowArgIn(numbers, 1, {kFutexWakePrivate}, kEperm);
    case Verdict::AllowAnonymousOnly:
      // Not executable; private and anonymous (MAP_SHARED_VALIDATE and
      // MAP_DROPPABLE are other values of the type field); descriptor -1,
      // as the C library passes it.
      return {
          Load(ArgLow(numbers, 2)),
          BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kProtExec, 5, 0),
          Load(ArgLow(numbers, 3)),
          BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kMapType | numbers.mapAnonymous),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMapPrivate | numbers.mapAnonymous, 0, 2),
          Load(ArgLow(numbers, 4)),
          JumpIfEqual(kNoDescriptor, 1, 0),
          Return(kEperm),
          Return(kAllow),
      };
    case Verdict::AllowSelfOnly:
      return AllowArgIn(numbers, 0, {static_cast<std::uint32_t>(self)}, kKill);
    case Verdict::Refuse:
      return {Return(kEperm)};
    case Verdict::Kill:
      return {Return(kKill)};
  }
  return {Return(kKill)};
}

}  // namespace

std::span<const Rule> Rules() { return kRuleTable; }

std::vector<sock_filter> BuildFilter(const SyscallNumbers& numbers, int source, pid_t self) {
  // A call of another architecture's table (i386 on x86-64, say) would be
  // judged by the wrong numbers.
  std::vector<sock_filter> program{
      Load(kArchOffset), JumpIfEqual(numbers.auditArch, 1, 0), Return(kKill),
      Load(kNrOffset),   JumpIfEqual(kSkippedByTracer, 0, 1),  Return(kAllow),
  };
  if (numbers.hasX32) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
    program.push_back(Return(kKill));
  }
  for (const Rule& rule : kRuleTable) {
    const int number = numbers.*rule.call;
    if (number == kAbsent) continue;
    std::vector<sock_filter> body = Body(numbers, rule.verdict, source, self);
    program.push_back(JumpIfEqual(static_cast<std::uint32_t>(number), 0, static_cast<std::uint8_t>(body.size())));
    program.insert(program.end(), body.begin(), body.end());
  }
  program.push_back(Return(kEperm));
  return program;
}

}  // namespace confine
