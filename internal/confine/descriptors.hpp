// Closing what a process inherited and does not use.
//
// CloseAllBut closes every descriptor above 2 except those in `kept`
// (numbers 0, 1 and 2 in `kept` change nothing). It asks close_range for
// each gap; where the kernel has no close_range (before Linux 5.9, or a
// filter that answers ENOSYS) it closes each descriptor /proc/self/fd lists,
// and without /proc every number below the descriptor limit.
#pragma once

#include <span>

namespace confine {

void CloseAllBut(std::span<const int> kept);

}  // namespace confine
