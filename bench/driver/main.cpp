// bench_driver: measures `server` against the reference receiver.
//
// Order of work: one verified transfer per sink and receiver (the output goes
// through a drain that checks every byte against the pattern); then the
// timed rounds, server and reference alternating and swapping who goes first
// each round so slow drift hits both alike; then the memory runs at a small
// and a large stream size; then the start-ups. Run by bench/run, which
// builds everything and passes the paths.
//
// Exit status: 0 when every run completed and every byte verified (and, with
// --strict, every target was met); 1 otherwise; 2 on bad usage.
#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <optional>

#include "options.hpp"
#include "report.hpp"
#include "results.hpp"
#include "startup.hpp"
#include "statistics.hpp"
#include "transfer.hpp"
#include "size_text.hpp"

namespace bench {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Two CPUs out of the ones we may use: the receiver gets one to itself.
Placement ChoosePlacement(const DriverOptions& options) {
  Placement placement;
  placement.ipv6 = options.ipv6;
  cpu_set_t allowed;
  if (!options.pin || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
    return placement;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE && placement.receiverCpu < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (placement.helperCpu < 0) placement.helperCpu = cpu;
    else placement.receiverCpu = cpu;
  }
  // The driver itself (its 10 ms memory polls, the start-up probe) stays off the receiver's CPU.
  cpu_set_t helper;
  CPU_ZERO(&helper);
  CPU_SET(placement.helperCpu, &helper);
  ::sched_setaffinity(0, sizeof helper, &helper);
  return placement;
}

class Bench {
 public:
  Bench(const DriverOptions& options, const Placement& placement)
      : options_(options), placement_(placement), helpers_{options.sender, options.drain} {
    server_ = {"server", {options.server, "--enc", "none", "--port"}, {options.server, "--stdio"}};
    reference_ = {"reference", {options.reference, "--port"}, {options.reference, "--stdio"}};
  }

  BenchResults Run() {
    for (Sink sink : kAllSinks) results_.sinks.push_back({sink, {}, {}, {}, {}});
    Progress("verifying every byte, one run per sink and receiver");
    for (SinkResults& sink : results_.sinks) {
      sink.serverVerification = Verify(server_, sink.sink);
      sink.referenceVerification = Verify(reference_, sink.sink);
    }
    for (int round = 0; round < options_.rounds; ++round) {
      Progress("round " + std::to_string(round + 1) + " of " + std::to_string(options_.rounds));
      for (SinkResults& sink : results_.sinks) TimedRound(sink, round % 2 == 1);
    }
    if (options_.memoryRuns) MemoryRuns();
    Progress("start-up, " + std::to_string(options_.startupRuns) + " runs each");
    for (int run = 0; run < options_.startupRuns; ++run) StartupPair(run % 2 == 1);
    return results_;
  }

 private:
  void Progress(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

  void Fail(const std::string& what) {
    std::fprintf(stderr, "bench: FAILED: %s\n", what.c_str());
    results_.failures.push_back(what);
  }

  std::string Verify(const ReceiverCommand& receiver, Sink sink) {
    TransferResult result = RunTransfer(receiver, helpers_, placement_, sink, options_.bytes, true);
    if (result.ok) return "ok";
    Fail(receiver.name + ", " + SinkName(sink) + ", verified run: " + result.failure);
    return "FAILED";
  }

  std::optional<TransferResult> Timed(const ReceiverCommand& receiver, Sink sink, std::uint64_t bytes) {
    TransferResult result = RunTransfer(receiver, helpers_, placement_, sink, bytes, false);
    if (result.ok) return result;
    Fail(receiver.name + ", " + SinkName(sink) + ", " + FormatSize(bytes) + ": " + result.failure);
    return std::nullopt;
  }

  void Record(ReceiverSeries& series, const TransferResult& result) {
    const double gib = static_cast<double>(options_.bytes) / kGiB;
    series.gibPerSecond.push_back(gib / result.seconds);
    series.cpuSecondsPerGib.push_back(result.cpuSeconds / gib);
    if (result.peakResidentKiB >= 0) series.peakResidentKiB.push_back(static_cast<double>(result.peakResidentKiB));
  }

  void TimedRound(SinkResults& sink, bool referenceFirst) {
    std::optional<TransferResult> server, reference;
    if (referenceFirst) reference = Timed(reference_, sink.sink, options_.bytes);
    server = Timed(server_, sink.sink, options_.bytes);
    if (!referenceFirst) reference = Timed(reference_, sink.sink, options_.bytes);
    if (!server || !reference) return;
    Record(sink.server, *server);
    Record(sink.reference, *reference);
    sink.throughputRatio.push_back(reference->seconds / server->seconds);
    if (reference->cpuSeconds > 0) sink.cpuRatio.push_back(server->cpuSeconds / reference->cpuSeconds);
  }

  // Peak memory at the small size, the round size (from the rounds) and the large size.
  void MemoryRuns() {
    for (std::uint64_t bytes : {options_.smallMemoryBytes, options_.bytes, options_.largeMemoryBytes}) {
      MemoryPoint point{bytes};
      if (bytes == options_.bytes) {
        point.serverKiB = Summarize(results_.sinks[0].server.peakResidentKiB).median;
        point.referenceKiB = Summarize(results_.sinks[0].reference.peakResidentKiB).median;
      } else {
        Progress("memory run, " + FormatSize(bytes));
        auto server = Timed(server_, Sink::TcpToNull, bytes);
        auto reference = Timed(reference_, Sink::TcpToNull, bytes);
        if (server) point.serverKiB = static_cast<double>(server->peakResidentKiB);
        if (reference) point.referenceKiB = static_cast<double>(reference->peakResidentKiB);
      }
      results_.memory.push_back(point);
    }
  }

  void StartupPair(bool referenceFirst) {
    StartupResult server, reference;
    if (referenceFirst) reference = MeasureStartup(reference_, placement_);
    server = MeasureStartup(server_, placement_);
    if (!referenceFirst) reference = MeasureStartup(reference_, placement_);
    if (!server.ok) return Fail("start-up, server: " + server.failure);
    if (!reference.ok) return Fail("start-up, reference: " + reference.failure);
    results_.startup.serverSeconds.push_back(server.seconds);
    results_.startup.referenceSeconds.push_back(reference.seconds);
    results_.startup.ratio.push_back(server.seconds / reference.seconds);
  }

  const DriverOptions& options_;
  Placement placement_;
  HelperPrograms helpers_;
  ReceiverCommand server_, reference_;
  BenchResults results_;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const std::optional<bench::DriverOptions> options = bench::ParseDriverOptions(argc, argv);
  if (!options) return 2;
  // A child that dies must not take the driver with it through a pipe.
  ::signal(SIGPIPE, SIG_IGN);
  const bench::Placement placement = bench::ChoosePlacement(*options);
  bench::Bench bench(*options, placement);
  const bench::BenchResults results = bench.Run();
  const int missed = bench::PrintReport(stdout, *options, results, !options->smoke);
  if (!results.failures.empty()) return 1;
  if (options->strict && missed > 0) return 1;
  return 0;
}
