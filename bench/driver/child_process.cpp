/*
 * Runs programs as child processes and collects how they ended. Spawn forks, BecomeChild
 * rearranges descriptors and execs, and a close-on-exec pipe tells the parent whether the exec
 * worked. WaitAll then polls the children's pidfds until they exit or the deadline comes, and Reap
 * stores status, usage and exit time in outcome_. The finished flag set there keeps a reaped pid,
 * which the kernel may reuse, from being waited for or killed again.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "monotonic_clock.hpp"

namespace bench {
namespace {

constexpr int kSampleIntervalMs = 10;
constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11

// The descriptor becomes readable when the process exits, so WaitAll can poll several children at
// once without a SIGCHLD handler.
int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void BecomeChild(const SpawnPlan& plan, char* const* argv, int nullFd, int reportFd) {
  // Affinity survives execve, so a pin set here holds from the program's first instruction.
  if (plan.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(plan.cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  // Everything moves to fd 10 or above first, so the dup2s below cannot clobber a
  // source that happens to sit on a target number.
  const int input = ::fcntl(plan.standardInput >= 0 ? plan.standardInput : nullFd, F_DUPFD, 10);
  const int output = ::fcntl(plan.standardOutput >= 0 ? plan.standardOutput : nullFd, F_DUPFD, 10);
  const int extra = plan.descriptor3 >= 0 ? ::fcntl(plan.descriptor3, F_DUPFD, 10) : -1;
  // A negative extra is an error only if descriptor 3 was asked for; otherwise -1 just means there
  // is nothing to pass.
  int failed = input < 0 || output < 0 || (plan.descriptor3 >= 0 && extra < 0);
  if (!failed) failed = ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || (extra >= 0 && ::dup2(extra, 3) < 0);
  if (!failed) {
    // Keep 0-2, and 3 if asked for; everything else closes at exec (the
    // report pipe must stay open until then).
    ::syscall(SYS_close_range, extra >= 0 ? 4u : 3u, ~0u, kCloseRangeCloexec);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv);
  }
  // Saved first, since the write could change errno.
  int error = errno;
  (void)!::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Spawn(const SpawnPlan& plan) {
  // Built before the fork because the child must not allocate. The pointers refer to the strings
  // in plan.arguments, which have to stay alive and unchanged until the exec.
  std::vector<char*> argv;
  for (const std::string& argument : plan.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    std::perror("bench_driver: spawn");
    if (nullFd >= 0) ::close(nullFd);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) BecomeChild(plan, argv.data(), nullFd, report[1]);
  ::close(nullFd);
  ::close(report[1]);
  if (pid < 0) {
    std::perror("bench_driver: fork");
    ::close(report[0]);
    return std::nullopt;
  }
  // The report pipe closes on a successful exec; before that it carries errno.
  int error = 0;
  ssize_t got;
  do got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  ChildProcess child(pid, OpenPidfd(pid));
  // A successful exec closes the last write end, so the read returns 0. Any bytes are the errno of
  // a child that is exiting with 127; reaping it here leaves no zombie and gives the destructor
  // nothing to kill.
  if (got > 0) {
    std::fprintf(stderr, "bench_driver: exec %s: %s\n", plan.arguments[0].c_str(), std::strerror(error));
    child.Reap();
    return std::nullopt;
  }
  return child;
}

// With both handles set to -1, the moved-from object's destructor neither kills the child nor
// closes its pidfd.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), outcome_(other.outcome_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !outcome_.finished) {
    ::kill(pid_, SIGKILL);
    Reap();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Blocks until the child is gone, so callers first kill it or see its pidfd become ready. Call it
// once per child.
void ChildProcess::Reap() {
  int status = 0;
  rusage usage{};
  pid_t got;
  do got = ::wait4(pid_, &status, 0, &usage);
  while (got < 0 && errno == EINTR);
  outcome_.finished = true;
  outcome_.status = status;
  outcome_.usage = usage;
  outcome_.exitNanoseconds = MonotonicNanoseconds();
}

bool ChildProcess::Succeeded() const {
  return outcome_.finished && !outcome_.timedOut && WIFEXITED(outcome_.status) && WEXITSTATUS(outcome_.status) == 0;
}

std::string ChildProcess::Describe() const {
  // Tested first because a child killed at the deadline is also finished, and would otherwise read
  // as "killed by signal 9".
  if (outcome_.timedOut) return "timed out";
  if (!outcome_.finished) return "still running";
  if (WIFEXITED(outcome_.status)) return "exit status " + std::to_string(WEXITSTATUS(outcome_.status));
  if (WIFSIGNALED(outcome_.status)) return "killed by signal " + std::to_string(WTERMSIG(outcome_.status));
  return "status " + std::to_string(outcome_.status);
}

bool ChildProcess::WaitAll(const std::vector<ChildProcess*>& children, ChildProcess* watched, std::int64_t deadline) {
  for (;;) {
    // Both vectors are rebuilt on each pass and filled in step: descriptors[i] belongs to
    // running[i].
    std::vector<pollfd> descriptors;
    std::vector<ChildProcess*> running;
    for (ChildProcess* child : children) {
      if (child->outcome_.finished) continue;
      descriptors.push_back({child->pidfd_, POLLIN, 0});
      running.push_back(child);
    }
    if (running.empty()) return true;
    // Sample before sleeping: once the exit is seen the figure is gone.
    if (watched && !watched->outcome_.finished) {
      if (auto peak = ReadPeakResidentKiB(watched->pid_)) watched->outcome_.peakResidentKiB = *peak;
    }
    const std::int64_t now = MonotonicNanoseconds();
    if (now >= deadline) {
      for (ChildProcess* child : running) {
        ::kill(child->pid_, SIGKILL);
        child->Reap();
        child->outcome_.timedOut = true;
      }
      return false;
    }
    // The added 1 rounds up, so the last fraction of a millisecond does not become a busy loop of
    // zero timeouts. With 3.4 ms left the wait is 3 + 1 = 4 ms; with 50 ms left it is 10.
    const int timeout = static_cast<int>(std::min<std::int64_t>(kSampleIntervalMs, (deadline - now) / 1'000'000 + 1));
    if (::poll(descriptors.data(), descriptors.size(), timeout) < 0 && errno != EINTR) {
      std::perror("bench_driver: poll");
      return false;
    }
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
      if (descriptors[i].revents != 0) running[i]->Reap();
    }
  }
}

std::optional<long> ReadPeakResidentKiB(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[4096];
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  text[length] = '\0';
  const char* line = std::strstr(text, "\nVmHWM:");
  if (!line) return std::nullopt;
  // The match is 7 characters long, newline included; strtol skips the blanks after it and stops
  // at the unit.
  return std::strtol(line + 7, nullptr, 10);
}

}  // namespace bench
