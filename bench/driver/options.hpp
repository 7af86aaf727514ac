// The driver's command line.
//
//   bench_driver --server PATH --reference PATH --sender PATH --drain PATH
//                [--size N] [--rounds R] [--startup-runs S] [--ipv6]
//                [--no-pin] [--no-memory] [--strict] [--smoke]
//
// --smoke: 1 MiB transfers, one round, 3 start-ups, memory runs of 256 KiB and
// 4 MiB, no targets: checks that everything works and every byte arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

struct DriverOptions {
  std::string server, reference, sender, drain;
  std::uint64_t bytes = std::uint64_t{2} << 30;
  int rounds = 5;
  int startupRuns = 15;
  std::uint64_t smallMemoryBytes = std::uint64_t{256} << 20;
  std::uint64_t largeMemoryBytes = std::uint64_t{8} << 30;
  bool memoryRuns = true;
  bool ipv6 = false;
  bool pin = true;
  bool strict = false;  // a missed target fails the run
  bool smoke = false;   // no targets judged
};

/// The options, or nothing after a usage message on standard error.
std::optional<DriverOptions> ParseDriverOptions(int argc, char** argv);

}  // namespace bench
