// The printed table, and the judgement against the targets:
//   throughput >= 0.97x the reference and CPU s/GiB <= 1.03x, on every sink;
//   server peak resident memory <= 1.6 MiB at every stream size measured,
//   and no more than 16 KiB higher for the largest stream than the smallest
//   (memory must not grow with the stream);
//   start-up to accepting <= 1.1x the reference (ratio of the medians).
#pragma once

#include <cstdio>

#include "options.hpp"
#include "results.hpp"

namespace bench {

/// Prints the report to `out`. Returns the number of missed targets; with
/// judge == false no verdicts are printed and 0 is returned.
int PrintReport(std::FILE* out, const DriverOptions& options, const BenchResults& results, bool judge);

}  // namespace bench
