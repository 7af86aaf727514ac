// bench_arrivals: reads standard input to its end and tells when the bytes
// came: how many, the seconds from the first byte to the last, and the
// longest time between two reads in that span, that is, the longest time in
// which no byte arrived. Built with the benchmark (target bench_arrivals); run by bench/multipath.
//
//   receiver | bench_arrivals      prints "BYTES SPAN_SECONDS LONGEST_GAP_SECONDS"
//
// Exit status 0, or 1 when standard input fails.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "monotonic_clock.hpp"

int main() {
  // Large enough that a read never lags behind a pipe that a receiver fills.
  static char buffer[1 << 16];
  unsigned long long bytes = 0;
  double first = -1, last = 0, longestGap = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "bench_arrivals: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    const double now = static_cast<double>(bench::MonotonicNanoseconds()) / 1e9;
    if (first < 0) first = now;
    longestGap = std::max(longestGap, now - (bytes == 0 ? now : last));
    last = now;
    bytes += static_cast<unsigned long long>(n);
  }
  std::printf("%llu %.6f %.6f\n", bytes, first < 0 ? 0.0 : last - first, longestGap);
  return 0;
}
