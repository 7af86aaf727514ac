// Self-confinement once the one source is held.
//
// ConfineToCopy leaves the process able to read its source, write standard
// output and error, wait, close, allocate, die of SIGPIPE and exit; the
// kernel refuses every path, new socket, program and write elsewhere
// (Landlock with no rights granted, then the seccomp filter of filter.hpp).
// All or nothing for the filter: where seccomp cannot be had (an old kernel,
// an emulator) nothing is changed; without Landlock the filter goes on alone.
// Silent either way. Sanitizer builds leave the process as it is.
#pragma once

namespace confine {

/// What ConfineToCopy achieved: the Landlock ABI enforced (0: none) and
/// whether the seccomp filter is installed.
struct Confinement {
  int landlockAbi = 0;
  bool seccomp = false;
};

/// False in builds that leave confinement off (sanitizers: LeakSanitizer's
/// exit check needs ptrace and /proc).
bool Built();

/// Confines the calling process (single-threaded) to copying `source` to
/// standard output. Irreversible.
Confinement ConfineToCopy(int source);

}  // namespace confine
