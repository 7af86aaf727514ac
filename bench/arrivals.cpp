// bench_arrivals: reads standard input to its end and tells when the bytes
// came: how many, the seconds from the first byte to the last, the longest
// time between two reads in that span (the longest time in which no byte
// arrived), and the longest stall: the longest run of 100 ms slices, from the
// first byte on, each of which brought under a tenth of the mean rate. A
// stream that stalls but trickles (a retransmission now and then) shows in
// the stall, not in the gap. Built with the benchmark; run by bench/multipath.
//
//   receiver | bench_arrivals      prints "BYTES SPAN_SECONDS LONGEST_GAP_SECONDS LONGEST_STALL_SECONDS"
//
// Exit status 0, or 1 when standard input fails.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "monotonic_clock.hpp"

int main() {
  // Large enough that a read never lags behind a pipe that a receiver fills.
  static char buffer[1 << 16];
  unsigned long long bytes = 0;
  double first = -1, last = 0, longestGap = 0;
  constexpr double kSlice = 0.1;
  std::vector<unsigned long long> slices;  // bytes per 100 ms from the first byte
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
    const auto slice = static_cast<std::size_t>((now - first) / kSlice);
    if (slice >= slices.size()) slices.resize(slice + 1);
    slices[slice] += static_cast<unsigned long long>(n);
  }
  const double span = first < 0 ? 0.0 : last - first;
  // The last slice is cut short by the end: it does not count as slow.
  const double slow = span > 0 ? static_cast<double>(bytes) / span * kSlice / 10 : 0;
  std::size_t run = 0, longestRun = 0;
  for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
    run = static_cast<double>(slices[i]) < slow ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
  }
  std::printf("%llu %.6f %.6f %.1f\n", bytes, span, longestGap, static_cast<double>(longestRun) * kSlice);
  return 0;
}
