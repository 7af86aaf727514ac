// bench_drain: the far end of the pipe sink. Reads standard input in 1 MiB
// chunks and throws them away.
//
//   bench_drain [--verify] [--expect N]
//
// --verify compares every byte with the benchmark pattern; --expect checks
// the total count. On success it exits 0 and prints nothing; a mismatch, a
// wrong count or a read failure is reported on standard error and exits 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "pattern.hpp"
#include "byte_count.hpp"

namespace {
constexpr std::size_t kChunk = 1 << 20;
}

int main(int argc, char** argv) {
  bool verify = false;
  std::optional<std::uint64_t> expect;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--verify") verify = true;
    else if (argument == "--expect" && i + 1 < argc) expect = bench::ParseByteCount(argv[++i]);
    else {
      std::fputs("usage: bench_drain [--verify] [--expect N]\n", stderr);
      return 2;
    }
  }
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kChunk);
  std::optional<testsupport::PatternChecker> checker;
  if (verify) checker.emplace(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, buffer.get(), kChunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "bench_drain: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (count == 0) break;
    if (checker) checker->Check({buffer.get(), static_cast<std::size_t>(count)});
    total += static_cast<std::uint64_t>(count);
  }
  if (checker && !checker->Good()) {
    std::fprintf(stderr, "bench_drain: byte %llu differs from the pattern\n",
                 static_cast<unsigned long long>(checker->FirstMismatch()));
    return 1;
  }
  if (expect && total != *expect) {
    std::fprintf(stderr, "bench_drain: got %llu bytes, expected %llu\n", static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(*expect));
    return 1;
  }
  return 0;
}
