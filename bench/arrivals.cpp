// bench_arrivals: reads standard input to its end and tells when the bytes
// came: how many, the seconds from the first byte to the last, and the
// longest time between two reads in that span, that is, the longest time in
// which no byte arrived. Built and run by bench/two-paths.
//
//   receiver | bench_arrivals      prints "BYTES SPAN_SECONDS LONGEST_GAP_SECONDS"
//
// Exit status 0, or 1 when standard input fails.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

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
    const double now = Now();
    if (first < 0) first = now;
    longestGap = std::max(longestGap, now - (bytes == 0 ? now : last));
    last = now;
    bytes += static_cast<unsigned long long>(n);
  }
  std::printf("%llu %.6f %.6f\n", bytes, first < 0 ? 0.0 : last - first, longestGap);
  return 0;
}
