// Self-confinement once the one source is held.
//
// ConfineToCopy leaves the process able to read its source, write standard
// output and error, wait, close, allocate private memory, signal itself (to
// die of SIGPIPE, or of SIGABRT on the C library's fatal paths) and exit. It
// closes every descriptor but 0, 1, 2 and the source (descriptors.hpp:
// close_range, else the /proc/self/fd listing, else a sweep of every number
// up to fs.nr_open), so the rules, which go by descriptor number, leave
// nothing else to read or write; then Landlock (no rights granted) refuses
// opening a path to read, write or run it, TCP bind and connect, abstract
// UNIX sockets and signals outside the process, as far as the kernel's
// Landlock ABI goes (no Landlock right covers an O_PATH open, file metadata,
// a pathname UNIX socket's connect or UDP); then the seccomp filter of
// filter.hpp refuses or kills everything else, those included.
//
// Every check that can fail is made before anything is applied: where the
// architecture has no table or the kernel no seccomp filter (an old kernel,
// qemu-user), nothing changes, not even no_new_privs or the descriptors; the
// way to close is chosen beforehand too, close_range asked with numbers no
// descriptor has. The close is complete but where neither close_range nor
// /proc can be had and fs.nr_open cannot be read: then numbers from the
// larger of the hard RLIMIT_NOFILE and 2^20 up stay as they were, and
// `closedAll` is false. A descriptor left open is still only open: the
// filter lets the process close or poll it, never read or write it; where
// the filter was refused, it can be read and written as before (Landlock
// governs opening, not descriptors already held).
// Without Landlock (an older kernel, disabled at boot) the rest is applied.
// Once applied, the kernel can still refuse Landlock's enforcement or the
// filter's installation (its limits on stacked rulesets and filters, or no
// memory): what was applied stays (the close and no_new_privs, and Landlock
// if only the filter was refused), the run goes on and the result says what
// holds. Silent either way. Sanitizer builds leave the process as it is.
#pragma once

namespace confine {

/// What ConfineToCopy achieved: the Landlock ABI enforced (0: none),
/// whether the seccomp filter is installed, and whether every descriptor
/// but 0, 1, 2 and the source is known closed.
struct Confinement {
  int landlockAbi = 0;
  bool seccomp = false;
  bool closedAll = false;
};

/// False in builds that leave confinement off (sanitizers: LeakSanitizer's
/// exit check needs ptrace and /proc).
bool Built();

/// Confines the calling process (single-threaded) to copying `source` to
/// standard output. Irreversible.
Confinement ConfineToCopy(int source);

}  // namespace confine
