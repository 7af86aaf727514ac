// Everything one driver run measured, gathered for the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer.hpp"

namespace bench {

/// One receiver's figures on one sink, one entry per round.
struct ReceiverSeries {
  std::vector<double> gibPerSecond;
  std::vector<double> cpuSecondsPerGib;
  std::vector<double> peakResidentKiB;
};

struct SinkResults {
  Sink sink;
  ReceiverSeries server, reference;
  // Per round: server / reference.
  std::vector<double> throughputRatio, cpuRatio;
  std::string serverVerification = "not run", referenceVerification = "not run";  // "ok" or why not
};

/// Peak resident memory for one stream size (TCP into /dev/null).
struct MemoryPoint {
  std::uint64_t bytes = 0;
  double serverKiB = -1, referenceKiB = -1;  // medians over the runs at that size
};

struct StartupSeries {
  std::vector<double> serverSeconds, referenceSeconds, ratio;  // ratio per pair of starts
};

struct BenchResults {
  std::vector<SinkResults> sinks;
  std::vector<MemoryPoint> memory;
  StartupSeries startup;
  std::vector<std::string> failures;  // runs that did not complete or verify
};

}  // namespace bench
