// Starting the benchmark's processes directly (fork + exec, no shell) and
// waiting for them with a deadline, while watching one of them's memory.
//
// Spawn returns only once the child has exec'd its program (or failed to),
// so nothing read from /proc afterwards can belong to the forked copy of the
// driver. WaitAll waits for every given child, polling the watched child's
// VmHWM from /proc/PID/status every 10 ms and keeping the last value read
// (the kernel drops the figure when the process exits; wait4's ru_maxrss is
// not used because it can carry the driver's own peak across the exec). At
// the deadline every child still running is killed by its pid, reaped, and
// marked as timed out: no wait here is unbounded.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct SpawnPlan {
  std::vector<std::string> arguments;  // arguments[0] is the program's path
  int standardInput = -1;              // -1: /dev/null
  int standardOutput = -1;             // -1: /dev/null
  int descriptor3 = -1;                // passed as fd 3 when >= 0
  int cpu = -1;                        // pins the child to this CPU when >= 0
};

struct ChildOutcome {
  bool finished = false;     // reaped by WaitAll
  bool timedOut = false;     // killed at the deadline
  int status = 0;            // as wait4 gives it
  rusage usage{};            // the child's own user and system time
  std::int64_t exitNanoseconds = 0;  // monotonic time its exit was seen
  long peakResidentKiB = -1;         // last VmHWM read; -1 if never read
};

class ChildProcess {
 public:
  /// The child, or nothing (with a message on standard error) when fork or
  /// exec failed.
  static std::optional<ChildProcess> Spawn(const SpawnPlan& plan);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child that was never waited for

  pid_t Pid() const { return pid_; }
  const ChildOutcome& Outcome() const { return outcome_; }
  /// Exited normally with status 0.
  bool Succeeded() const;
  /// "exit status 1", "killed by signal 9", "timed out".
  std::string Describe() const;

  /// Waits for all of `children`; samples VmHWM of `watched` (may be null).
  /// Returns false if the deadline (monotonic nanoseconds) passed first.
  static bool WaitAll(const std::vector<ChildProcess*>& children, ChildProcess* watched, std::int64_t deadline);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void Reap();
  pid_t pid_;
  int pidfd_;
  ChildOutcome outcome_;
};

/// VmHWM of a running process in KiB, or nothing once it has exited.
std::optional<long> ReadPeakResidentKiB(pid_t pid);

}  // namespace bench
