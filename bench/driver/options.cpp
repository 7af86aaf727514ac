/*
 * Turns the command line into DriverOptions. Flags and paths go straight into the result, while
 * size and counts are held aside until the smoke defaults have been applied, so the order of the
 * arguments does not matter. A bad argument ends parsing with a message and an empty result, which
 * main turns into exit status 2.
 */
#include "options.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "size_text.hpp"

namespace bench {
namespace {

constexpr const char* kUsage =
    "usage: bench_driver --server PATH --reference PATH --sender PATH --drain PATH\n"
    "                    [--size N] [--rounds R] [--startup-runs S] [--ipv6] [--no-pin]\n"
    "                    [--no-memory] [--strict] [--smoke]\n";

// Accepts a whole decimal number from 1 to the largest int: "12x" leaves end short of the text,
// "0" and "-3" fail the lower bound, and overflow or empty text sets error.
std::optional<int> ParseCount(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DriverOptions> ParseDriverOptions(int argc, char** argv) {
  DriverOptions options;
  std::optional<std::uint64_t> size;
  std::optional<int> rounds, startupRuns;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    // Captures i by reference, so it names the argument reached so far: after ++i that is the
    // value, as in "bad round count: 0".
    auto fail = [&](const char* why) {
      std::fprintf(stderr, "bench_driver: %s: %s\n%s", why, argv[i], kUsage);
      return std::nullopt;
    };
    // Flags are matched before the hasValue test so that one may stand last; beyond that test,
    // argv[++i] stays in range.
    if (argument == "--smoke") options.smoke = true;
    else if (argument == "--ipv6") options.ipv6 = true;
    else if (argument == "--no-pin") options.pin = false;
    else if (argument == "--no-memory") options.memoryRuns = false;
    else if (argument == "--strict") options.strict = true;
    else if (!hasValue) return fail("unknown option or missing value");
    else if (argument == "--server") options.server = argv[++i];
    else if (argument == "--reference") options.reference = argv[++i];
    else if (argument == "--sender") options.sender = argv[++i];
    else if (argument == "--drain") options.drain = argv[++i];
    else if (argument == "--size") {
      // Zero is refused because the driver divides CPU seconds by the transfer size.
      if (!(size = ParseSize(argv[++i])) || *size == 0) return fail("bad size");
    } else if (argument == "--rounds") {
      if (!(rounds = ParseCount(argv[++i]))) return fail("bad round count");
    } else if (argument == "--startup-runs") {
      if (!(startupRuns = ParseCount(argv[++i]))) return fail("bad start-up run count");
    } else return fail("unknown option");
  }
  if (options.server.empty() || options.reference.empty() || options.sender.empty() || options.drain.empty()) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  if (options.smoke) {
    options.bytes = std::uint64_t{1} << 20;
    options.rounds = 1;
    options.startupRuns = 3;
    options.smallMemoryBytes = std::uint64_t{256} << 10;
    options.largeMemoryBytes = std::uint64_t{4} << 20;
  }
  // Explicit values win over the smoke defaults.
  if (size) options.bytes = *size;
  // For example, "--smoke --rounds 4" gives four rounds, still with 1 MiB transfers and 3
  // start-ups.
  if (rounds) options.rounds = *rounds;
  if (startupRuns) options.startupRuns = *startupRuns;
  return options;
}

}  // namespace bench
