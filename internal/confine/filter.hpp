// The seccomp allow-list of a process that has its one source and copies it
// to standard output, as a classic BPF program.
//
// kRuleTable names every call the filter decides on, what it does with it and
// why; a call it does not name is refused with EPERM. Death by SIGSYS is for
// what would reach the peer, another program or another process: write and
// writev to any descriptor but 1 and 2; every other call that writes bytes
// to a descriptor (pwrite64, pwritev, pwritev2, sendfile, splice, vmsplice,
// tee, copy_file_range, the sends), on any; a new socket, connect, bind,
// listen, accept, socketcall where the architecture has it; execve, fork,
// clone, io_uring_setup; ptrace, a signal to another process (kill, tkill,
// tgkill but to itself, the sigqueueinfo calls, pidfd_send_signal), its
// memory (process_vm_readv and _writev) or a handle on it (pidfd_open,
// pidfd_getfd). A file mapped shared, which would
// be written without a call, is refused with EPERM, as mmap of any file is,
// and an mmap whose arguments are in memory (i386's old one, s390x's only
// one), which no filter can read. futex is allowed only to wake a private
// futex, as pthread_once does when it ends.
// BuildFilter turns the rules into a program for one architecture's numbers,
// byte order and flag values:
// a foreign architecture or (on x86-64) an x32 number kills the process. The
// program depends on the descriptor the copy reads and on the process's own
// id.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <span>
#include <string_view>
#include <vector>

#include "syscall_numbers.hpp"

namespace confine {

enum class Verdict {
  Allow,                 // always
  AllowSourceOnly,       // only on the source descriptor (first argument), else EPERM
  AllowStdoutStderr,     // only on descriptors 1 and 2 (first argument), else death
  AllowAnonymousOnly,    // mmap: private anonymous memory (fd -1), never PROT_EXEC, else EPERM
  AllowPrivateWakeOnly,  // futex: only FUTEX_WAKE of a private futex (second argument), else EPERM
  AllowSelfOnly,         // only to this process (first argument), else death
  Refuse,                // EPERM
  Kill,                  // death by SIGSYS
};

struct Rule {
  int SyscallNumbers::*call;
  std::string_view name;
  Verdict verdict;
  std::string_view reason;
};

/// Every call the filter names, in the order it tests them.
std::span<const Rule> Rules();

/// The program for `numbers`; `source` is the descriptor the copy reads and
/// `self` the process id the abort paths may signal.
std::vector<sock_filter> BuildFilter(const SyscallNumbers& numbers, int source, pid_t self);

}  // namespace confine
