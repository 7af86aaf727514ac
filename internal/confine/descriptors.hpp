// Closing what a process inherited and does not use.
//
// Three ways, each closing every descriptor above 2 but the kept ones:
//   Ranges   close_range over each gap between kept numbers;
//   Listing  each descriptor /proc/self/fd lists, the listing read in full
//            before any is closed;
//   Sweep    every number from 3 up to the kernel's fs.nr_open, which no
//            descriptor can reach; poll tells which are open (an unused
//            number answers POLLNVAL), a thousand numbers a call.
//
// PlanClose chooses the way before anything is applied, and closes nothing:
// close_range(~0U, ~0U, 0) answers 0 where the call is usable, as no
// descriptor has that number; any refusal (ENOSYS before Linux 5.9, EPERM or
// ENOSYS from a sandbox's filter, or another error) passes to the listing,
// which is read and closed again; where /proc/self/fd cannot be opened
// (/proc not mounted, or a full descriptor table: EMFILE), or does not list
// the listing's own descriptor (a file system mounted over it, whose empty
// listing would close nothing), the sweep is left.
// CloseAllBut starts with the planned way and, should that way fail after
// all, passes to the next.
//
// The close is complete (every inherited descriptor closed) by close_range,
// by the listing, and by the sweep where /proc/sys/fs/nr_open could be read.
// Where it could not (no /proc, or the table full), the sweep ends at the
// larger of the hard RLIMIT_NOFILE and 2^20, the kernel's default nr_open: a
// descriptor at or above that number, which only a parent on a system whose
// fs.nr_open was raised can have handed down, may survive, and the result
// says the close was not complete. The sweep lifts the soft limit to at most
// the hard one while it polls (poll takes no more numbers a call than the
// soft limit) and puts it back after.
#pragma once

#include <span>

namespace confine {

enum class CloseWay { Ranges, Listing, Sweep };

/// The close as chosen before anything is applied.
struct ClosePlan {
  CloseWay way = CloseWay::Sweep;
  /// For the sweep: one past the last number it reaches, and whether that is
  /// the kernel's fs.nr_open (then nothing can lie beyond it).
  unsigned sweepEnd = 0;
  bool sweepEndIsNrOpen = false;
};

/// What the close did: the way that finished it, and whether every
/// descriptor but 0, 1, 2 and the kept is known to be closed.
struct Closed {
  CloseWay way = CloseWay::Sweep;
  bool complete = false;
};

/// Asks the kernel which way works here; changes nothing.
ClosePlan PlanClose();

/// Closes every descriptor above 2 except those in `kept` (numbers 0, 1 and
/// 2 in `kept` change nothing), by `plan`'s way or the ways after it.
Closed CloseAllBut(const ClosePlan& plan, std::span<const int> kept);

}  // namespace confine
