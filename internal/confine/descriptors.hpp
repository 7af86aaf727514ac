// Closing what a process inherited and does not use.
//
// Three ways, each closing every descriptor above 2 but the kept ones:
//   Ranges   close_range over each gap between kept numbers;
//   Listing  each descriptor /proc/self/fd lists, the listing read in full
//            before any is closed;
//   Sweep    close() on every number from 3 up to the end of the process's
//            descriptor table, open or not (poll cannot tell an O_PATH
//            descriptor from an unused number; close can).
//
// The end of the table is asked of select(), which cuts the count of numbers
// it is given down to the table's size and answers EBADF for a number inside
// it that is not open: a number not open that select takes without EBADF
// lies beyond the table, where no descriptor can be. Doubling from 64 finds
// such a number within twice the table's size in a few calls, whatever
// fs.nr_open says (raised to 1073741816 or lowered below an inherited
// descriptor: neither moves the table). Where select is refused, the sweep
// goes up to 2^20 (fs.nr_open's default) and cannot know it reached the end.
//
// PlanClose chooses the way before anything is applied, and closes nothing:
// close_range(~0U, ~0U, 0) answers 0 where the call is usable, as no
// descriptor has that number; any refusal (ENOSYS before Linux 5.9, EPERM or
// ENOSYS from a sandbox's filter, or another error) passes to the listing,
// which is read and closed again; where /proc/self/fd cannot be opened
// (/proc not mounted, or a full descriptor table: EMFILE), or does not list
// the listing's own descriptor (a file system mounted over it, whose empty
// listing would close nothing), the sweep is left. The caller may leave
// close_range or select out (a caller's filter that would kill them).
//
// CloseAllBut starts with the planned way and, should that way fail after
// all, passes to the next. Before the first way it makes a descriptor of its
// own above every kept one; a way whose answer was success but that left it
// open (a filter that answers close_range with 0 and runs nothing, a listing
// of another table) did not close, and the next way is taken. Where that
// descriptor cannot be made (a full table), close_range is followed by the
// listing all the same, which then has room and closes what is left.
//
// The close is complete (every descriptor but 0, 1, 2 and the kept closed)
// by each way, but for the sweep where select was refused: then numbers
// from 2^20 up stay as they were, and the result says so. Closing a
// descriptor whose file system never answers (a FUSE daemon that does not
// reply to FLUSH) blocks the close there, as it would in any process.
#pragma once

#include <span>

namespace confine {

enum class CloseWay { Ranges, Listing, Sweep };

/// The calls the close may make beyond open, read, close and fcntl.
struct CloseCalls {
  bool closeRange = true;
  bool select = true;
};

/// The close as chosen before anything is applied.
struct ClosePlan {
  CloseWay way = CloseWay::Sweep;
  CloseCalls calls;
};

/// What the close did: the way that finished it, and whether every
/// descriptor but 0, 1, 2 and the kept is known to be closed.
struct Closed {
  CloseWay way = CloseWay::Sweep;
  bool complete = false;
};

/// Asks the kernel which way works here with `calls`; changes nothing.
ClosePlan PlanClose(CloseCalls calls = {});

/// Closes every descriptor above 2 except those in `kept` (numbers 0, 1 and
/// 2 in `kept` change nothing), by `plan`'s way or the ways after it.
Closed CloseAllBut(const ClosePlan& plan, std::span<const int> kept);

/// One past the highest number the process's descriptor table can hold
/// now, found by select (at most twice the table's size); 0 where select is
/// refused.
unsigned TableEnd();

}  // namespace confine
