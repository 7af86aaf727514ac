// Self-confinement once the one source is held.
//
// ConfineToCopy leaves the process able to read its source, write standard
// output and error, wait, close, allocate private memory, signal itself (to
// die of SIGPIPE, or of SIGABRT on the C library's fatal paths) and exit.
// Four parts, each applied where it can be, whatever became of the others:
// the close of every descriptor but 0, 1, 2 and the source
// (descriptors.hpp), no_new_privs, Landlock with no right granted, and the
// seccomp filter of filter.hpp. Where a caller's seccomp filter is already
// in place, a child first makes the confinement's calls and the process
// makes only those the child survived. Where seccomp(2) is missing
// altogether (qemu-user, whose own descriptors share the table), nothing
// changes. docs/guide.md "Confinement" says in full what holds where, and
// how to see it. Silent either way; sanitizer builds leave the process as
// it is.
#pragma once

namespace confine {

/// What ConfineToCopy achieved: the Landlock ABI enforced (0: none), whether
/// the seccomp filter and no_new_privs are in place, and whether every
/// descriptor but 0, 1, 2 and the source is known closed.
struct Confinement {
  int landlockAbi = 0;
  bool seccomp = false;
  bool noNewPrivs = false;
  bool closedAll = false;
};

/// False in builds that leave confinement off (sanitizers: LeakSanitizer's
/// exit check needs ptrace and /proc).
bool Built();

/// Confines the calling process (single-threaded) to copying `source` to
/// standard output. Irreversible.
Confinement ConfineToCopy(int source);

namespace testing_only {
/// ConfineToCopy as built for an architecture without a system-call table.
Confinement ConfineToCopyWithoutTable(int source);
}  // namespace testing_only

}  // namespace confine
