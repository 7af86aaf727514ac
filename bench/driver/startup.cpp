/*
 * Spawns the receiver on a free loopback port, probes that port until it accepts, and waits for
 * the child before judging the start. It counts only if the connect and the child's exit both
 * succeeded in time; otherwise `failure` says why.
 */
#include "startup.hpp"

#include "child_process.hpp"
#include "loopback.hpp"
#include "monotonic_clock.hpp"

namespace bench {

namespace {
constexpr std::int64_t kTimeLimit = 10'000'000'000;  // per start, in nanoseconds
}

StartupResult MeasureStartup(const ReceiverCommand& receiver, const Placement& placement) {
  StartupResult result;
  const std::optional<std::uint16_t> port = PickFreePort();
  if (!port) return result.failure = "no free port", result;
  SpawnPlan plan;
  plan.arguments = receiver.tcpPrefix;
  plan.arguments.push_back(std::to_string(*port));
  plan.cpu = placement.receiverCpu;

  const std::int64_t start = MonotonicNanoseconds();
  std::optional<ChildProcess> child = ChildProcess::Spawn(plan);
  if (!child) return result.failure = "could not start " + receiver.name, result;
  const std::optional<std::int64_t> accepted = ConnectWhenListening(placement.ipv6, *port, start + kTimeLimit);
  // The exit gets a fresh limit, so one start may take about 20 s: 10 to connect and 10 more to
  // finish.
  const bool inTime = ChildProcess::WaitAll({&*child}, nullptr, MonotonicNanoseconds() + kTimeLimit);
  if (!accepted) return result.failure = receiver.name + " never accepted a connection", result;
  if (!inTime || !child->Succeeded()) return result.failure = receiver.name + ": " + child->Describe(), result;
  result.ok = true;
  result.seconds = static_cast<double>(*accepted - start) / 1e9;
  return result;
}

}  // namespace bench
