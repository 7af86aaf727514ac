// bench_measure: runs one receiver for bench/run and measures it.
//
//   bench_measure --report FILE [--cpu N] [--timeout S] [--probe HOST:PORT] -- PROGRAM [ARGUMENT...]
//
// Starts PROGRAM directly (fork + exec, no shell in between, so wait4 gives
// its own CPU time and nothing else's), pinned to CPU N when given, with this
// process's standard input, output and error and no other descriptor. Waits
// for it and writes one line to FILE:
//
//   ok EXIT_NS CPU_SECONDS PEAK_KIB STARTUP_SECONDS
//
//   EXIT_NS          CLOCK_MONOTONIC when its exit was seen: the clock the
//                    sender stamps its first write with
//   CPU_SECONDS      its user + system time, from wait4
//   PEAK_KIB         VmHWM from /proc/PID/status, read every 1 ms for the
//                    first 100 ms and every 10 ms after that while it runs,
//                    last value read; -1 if never read
//   STARTUP_SECONDS  with --probe: from just before the fork until a connect
//                    to HOST:PORT ("127.0.0.1:P" or "[::1]:P") succeeds; the
//                    probe retries every 20 us and closes the connection at
//                    once, without data. 0 without --probe.
//
// or, when it did not exit 0, why: "exit status 1", "killed by signal 9",
// "timed out", "never accepted a connection", "exec PROGRAM: ...".
//
// The peak is read from /proc rather than taken from wait4's ru_maxrss: the
// kernel takes that at exit from counters kept per CPU, and on a receiver of
// under 1 MiB it reads 120-150 KiB below VmHWM.
//
// After S seconds (default 60) the program is killed: no wait is unbounded.
// Exit status: 0 when the line starts with "ok", 1 otherwise, 2 on bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback.hpp"
#include "monotonic_clock.hpp"
#include "spawn.hpp"

namespace {

// Dense at first, so that a run of a few milliseconds still has a sample
// taken after the receiver's own start-up.
constexpr int kEarlySampleIntervalMs = 1;
constexpr std::int64_t kEarlySamplingNanoseconds = 100'000'000;
constexpr int kSampleIntervalMs = 10;
constexpr unsigned kProbeRetryMicroseconds = 20;

struct Options {
  const char* report = nullptr;
  int cpu = -1;
  int timeoutSeconds = 60;
  std::optional<sockaddr_storage> probe;
  char** program = nullptr;  // null-terminated
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "bench_measure: %s\nusage: bench_measure --report FILE [--cpu N] [--timeout S] "
               "[--probe HOST:PORT] -- PROGRAM [ARGUMENT...]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view argument = argv[i];
    if (i + 1 >= argc) Usage("missing value");
    const char* value = argv[++i];
    if (argument == "--report") options.report = value;
    else if (argument == "--cpu") options.cpu = std::atoi(value);
    else if (argument == "--timeout") options.timeoutSeconds = std::atoi(value);
    else if (argument == "--probe") {
      if (!(options.probe = testsupport::LoopbackAddress(value))) Usage("--probe takes 127.0.0.1:PORT or [::1]:PORT");
    } else Usage("unknown option");
  }
  if (i + 1 >= argc || !options.report || options.timeoutSeconds <= 0) Usage("need --report and a program");
  options.program = argv + i + 1;
  return options;
}

// VmHWM of a running process in KiB; -1 once it has exited.
long PeakResidentKiB(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return -1;
  text[length] = '\0';
  const char* line = std::strstr(text, "\nVmHWM:");
  return line ? std::strtol(line + 7, nullptr, 10) : -1;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class Measurement {
 public:
  explicit Measurement(const Options& options) : options_(options) {}

  // The report line.
  std::string Run() {
    const std::int64_t deadline = bench::MonotonicNanoseconds() + std::int64_t{options_.timeoutSeconds} * 1'000'000'000;
    const std::int64_t spawned = bench::MonotonicNanoseconds();
    // Returns once the child has exec'd, so nothing read from /proc below
    // belongs to the forked copy of this program. Only the standard streams
    // go to the receiver: anything the shell left open must not keep a pipe
    // alive behind it.
    std::vector<std::string> argv;
    for (char** argument = options_.program; *argument; ++argument) argv.emplace_back(*argument);
    pid_ = testsupport::Start({.argv = std::move(argv),
                               .in = STDIN_FILENO,
                               .out = STDOUT_FILENO,
                               .err = STDERR_FILENO,
                               .cpu = options_.cpu,
                               .closeInherited = true});
    if (pid_ < 0) return std::string("exec ") + options_.program[0] + ": " + std::strerror(errno);

    double startup = 0;
    if (options_.probe) {
      const int connection = testsupport::ConnectWithRetry(*options_.probe, deadline, kProbeRetryMicroseconds);
      const std::int64_t accepted = bench::MonotonicNanoseconds();
      if (connection < 0) return Kill(), "never accepted a connection";
      ::close(connection);
      startup = static_cast<double>(accepted - spawned) / 1e9;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) {
      const std::string why = std::string("pidfd_open: ") + std::strerror(errno);
      Kill();
      return why;
    }
    const long peak = WaitWatching(pidfd, spawned, deadline);
    ::close(pidfd);
    if (peak == kTimedOut) return "timed out";
    if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0) return Describe(status_);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    char line[128];
    std::snprintf(line, sizeof line, "ok %lld %.6f %ld %.9f", static_cast<long long>(exited_),
                  seconds(usage_.ru_utime) + seconds(usage_.ru_stime), peak, startup);
    return line;
  }

 private:
  static constexpr long kTimedOut = -2;

  // Waits for the exit or the deadline, sampling VmHWM; the last value read,
  // or kTimedOut after killing the child.
  long WaitWatching(int pidfd, std::int64_t spawned, std::int64_t deadline) {
    long peak = -1;
    for (;;) {
      // Sample before sleeping: once the exit is seen the figure is gone.
      if (const long current = PeakResidentKiB(pid_); current >= 0) peak = current;
      const std::int64_t now = bench::MonotonicNanoseconds();
      if (now >= deadline) return Kill(), kTimedOut;
      const int interval = now - spawned < kEarlySamplingNanoseconds ? kEarlySampleIntervalMs : kSampleIntervalMs;
      const int timeout = static_cast<int>(std::min<std::int64_t>(interval, (deadline - now) / 1'000'000 + 1));
      pollfd exit{pidfd, POLLIN, 0};
      if (::poll(&exit, 1, timeout) > 0) return Reap(), peak;
    }
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }

  void Reap() {
    while (::wait4(pid_, &status_, 0, &usage_) < 0 && errno == EINTR) {
    }
    exited_ = bench::MonotonicNanoseconds();
  }

  const Options& options_;
  pid_t pid_ = -1;
  int status_ = 0;
  rusage usage_{};
  std::int64_t exited_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::FILE* report = std::fopen(options.report, "we");
  if (!report) {
    std::fprintf(stderr, "bench_measure: %s: %s\n", options.report, std::strerror(errno));
    return 1;
  }
  const std::string line = Measurement(options).Run();
  std::fprintf(report, "%s\n", line.c_str());
  if (std::fclose(report) != 0) return 1;
  return line.starts_with("ok ") ? 0 : 1;
}
