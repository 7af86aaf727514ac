/*
 * Prints the benchmark's results as text and judges the server against fixed targets. PrintReport
 * goes through the sinks, memory, start-up and failures in turn, reducing each series with
 * Summarize and formatting it through Ranged and Fixed. One Judge serves the whole report: its
 * Verdict calls both word the result and count the misses, so the total is right only after the
 * last of them. That total is returned, and main uses it for --strict.
 */
#include "report.hpp"

#include <algorithm>
#include <string>

#include "size_text.hpp"
#include "statistics.hpp"

namespace bench {
namespace {

// The first two limits apply to server/reference ratios, where 1 means equal; a higher throughput
// ratio is better, a lower CPU ratio is.
constexpr double kThroughputFloor = 0.97;
constexpr double kCpuCeiling = 1.03;
constexpr double kMemoryCeilingKiB = 1.6 * 1024;
// Printed as a goal beside the result but never judged; the ceiling above, 1638.4 KiB, decides the
// verdict.
constexpr double kMemoryAimKiB = 1.3 * 1024;
constexpr double kMemoryGrowthKiB = 16;
constexpr double kStartupCeiling = 1.1;

// While inactive it returns empty text and counts nothing, so an unjudged report returns 0 missed
// targets.
class Judge {
 public:
  explicit Judge(bool active) : active_(active) {}
  // " PASS (>= 0.97)" or " MISS (>= 0.97)", or nothing when not judging.
  std::string Verdict(bool met, const std::string& target) {
    if (!active_) return "";
    if (!met) ++missed_;
    return std::string(met ? "  PASS" : "  MISS") + " (target " + target + ")";
  }
  int Missed() const { return missed_; }

 private:
  bool active_;
  int missed_ = 0;
};

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "3.21 [3.10-3.30] ±3.1%": median, range, spread of the range over the median.
std::string Ranged(const std::vector<double>& values, int decimals) {
  const Summary summary = Summarize(values);
  // Spread() is a fraction: 0.031 is printed as "spread 3.1%".
  return Fixed(summary.median, decimals) + " [" + Fixed(summary.minimum, decimals) + "-" +
         Fixed(summary.maximum, decimals) + "] spread " + Fixed(summary.Spread() * 100, 1) + "%";
}

void PrintSeries(std::FILE* out, const char* name, const ReceiverSeries& series, const std::string& verification) {
  // The column widths must match those of the heading in PrintReport. The temporary strings behind
  // c_str() live until the call ends.
  std::fprintf(out, "  %-10s %-34s %-34s %-8s %s\n", name, Ranged(series.gibPerSecond, 3).c_str(),
               Ranged(series.cpuSecondsPerGib, 4).c_str(), Fixed(Summarize(series.peakResidentKiB).median, 0).c_str(),
               verification.c_str());
}

}  // namespace

int PrintReport(std::FILE* out, const DriverOptions& options, const BenchResults& results, bool judge) {
  Judge verdicts(judge);
  std::fprintf(out, "\nReceiver benchmark: %s per run, %d round(s), server and reference alternating; sender -> %s; %s\n",
               FormatSize(options.bytes).c_str(), options.rounds, options.ipv6 ? "[::1]" : "127.0.0.1",
               options.pin ? "receiver pinned to one CPU, sender/drain/driver to another" : "no CPU pinning");
  std::fprintf(out, "Figures: median [min-max] over rounds; CPU is the receiver's own user+sys (wait4); "
                    "VmHWM is the receiver's peak resident set in KiB.\n");
  for (const SinkResults& sink : results.sinks) {
    std::fprintf(out, "\n%s\n  %-10s %-34s %-34s %-8s %s\n", SinkName(sink.sink), "receiver", "GiB/s", "CPU s/GiB",
                 "VmHWM", "every byte checked");
    PrintSeries(out, "server", sink.server, sink.serverVerification);
    PrintSeries(out, "reference", sink.reference, sink.referenceVerification);
    // Taking the ratio within each round before the median compares runs made close together, so
    // slow drift of the machine largely cancels out.
    const double throughput = Summarize(sink.throughputRatio).median;
    const double cpu = Summarize(sink.cpuRatio).median;
    std::fprintf(out, "  ratio server/reference (median of per-round ratios):\n");
    // The verdict uses the unrounded median: 0.9696 is printed as 0.970 but still misses 0.97.
    std::fprintf(out, "    throughput %-30s%s\n", Ranged(sink.throughputRatio, 3).c_str(),
                 verdicts.Verdict(throughput >= kThroughputFloor, ">= " + Fixed(kThroughputFloor, 2)).c_str());
    std::fprintf(out, "    CPU s/GiB  %-30s%s\n", Ranged(sink.cpuRatio, 3).c_str(),
                 verdicts.Verdict(cpu <= kCpuCeiling, "<= " + Fixed(kCpuCeiling, 2)).c_str());
  }

  if (!results.memory.empty()) {
    std::fprintf(out, "\nPeak resident memory (VmHWM, tcp -> /dev/null), KiB\n  %-10s %-10s %-10s\n", "stream",
                 "server", "reference");
    // The points arrive in the order small, round size, large, so smallest takes the first figure
    // and largest ends on the last: they are named for stream size, not memory. Figures of 1200,
    // 1210 and 1212 KiB give a growth of 12, within the limit of 16, and a highest of 1212 KiB,
    // shown as 1.18 MiB.
    double smallest = -1, largest = -1, highest = 0;
    for (const MemoryPoint& point : results.memory) {
      std::fprintf(out, "  %-10s %-10s %-10s\n", FormatSize(point.bytes).c_str(), Fixed(point.serverKiB, 0).c_str(),
                   Fixed(point.referenceKiB, 0).c_str());
      if (smallest < 0) smallest = point.serverKiB;
      largest = point.serverKiB;
      highest = std::max(highest, point.serverKiB);
    }
    // Without the test for above 0, a run that yielded no memory figure would pass the ceiling.
    std::fprintf(out, "  server highest %s KiB = %s MiB (aim %s MiB)%s\n", Fixed(highest, 0).c_str(),
                 Fixed(highest / 1024, 2).c_str(), Fixed(kMemoryAimKiB / 1024, 1).c_str(),
                 verdicts.Verdict(highest > 0 && highest <= kMemoryCeilingKiB, "<= 1.6 MiB").c_str());
    std::fprintf(out, "  server growth from the smallest to the largest stream: %s KiB%s\n",
                 Fixed(largest - smallest, 0).c_str(),
                 verdicts.Verdict(largest - smallest <= kMemoryGrowthKiB, "<= " + Fixed(kMemoryGrowthKiB, 0) + " KiB").c_str());
  }

  const StartupSeries& startup = results.startup;
  // Stays empty when no start-up pair succeeded, since a pair is recorded only if both halves
  // worked.
  if (!startup.serverSeconds.empty()) {
    const double server = Summarize(startup.serverSeconds).median, reference = Summarize(startup.referenceSeconds).median;
    std::fprintf(out, "\nStart-up, spawn to the port accepting a connection (%zu runs each), ms\n",
                 startup.serverSeconds.size());
    std::vector<double> serverMs, referenceMs;
    for (double seconds : startup.serverSeconds) serverMs.push_back(seconds * 1000);
    for (double seconds : startup.referenceSeconds) referenceMs.push_back(seconds * 1000);
    std::fprintf(out, "  server     %s\n  reference  %s\n", Ranged(serverMs, 3).c_str(), Ranged(referenceMs, 3).c_str());
    // Here the ratio of the two medians is judged; the median of per-pair ratios is shown only for
    // comparison.
    std::fprintf(out, "  ratio of medians %s; median of per-pair ratios %s%s\n", Fixed(server / reference, 3).c_str(),
                 Fixed(Summarize(startup.ratio).median, 3).c_str(),
                 verdicts.Verdict(server / reference <= kStartupCeiling, "<= " + Fixed(kStartupCeiling, 2)).c_str());
  }

  // Failed runs are listed even when targets are not judged. They do not add to the missed count;
  // main checks them separately for its exit status.
  if (!results.failures.empty()) {
    std::fprintf(out, "\nFAILURES\n");
    for (const std::string& failure : results.failures) std::fprintf(out, "  %s\n", failure.c_str());
  }
  if (judge) std::fprintf(out, "\nTargets missed: %d\n", verdicts.Missed());
  return verdicts.Missed();
}

}  // namespace bench
