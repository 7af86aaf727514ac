// CLOCK_MONOTONIC in nanoseconds: one clock for every benchmark process, so the
// sender's start stamp can be compared with bench_measure's exit stamp.
#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

inline std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace bench
