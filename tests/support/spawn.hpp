// Starting a program as a user's shell would, with the standard streams,
// SIGPIPE disposition, descriptor limit and CPU the caller chooses; waiting
// for it with a bound; and telling how it ended. Free of GoogleTest, so the
// benchmark's programs start their children with it too (process.hpp adds
// the test expectations).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture.hpp"
#include "emulator.hpp"
#include "eventually.hpp"
#include "fd.hpp"

namespace testsupport {

// Blocked: the default action, with SIGPIPE in the inherited signal mask.
enum class SigPipe { Default, Ignored, Blocked };

inline const char* Name(SigPipe disposition) {
  return disposition == SigPipe::Default ? "Default" : disposition == SigPipe::Ignored ? "Ignored" : "Blocked";
}
inline void PrintTo(SigPipe disposition, std::ostream* os) { *os << "SIGPIPE " << Name(disposition); }

/// The first of `paths` that is an executable file, or "" when none is.
inline std::string FindProgram(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

/// A program to start and the state it starts in.
struct Launch {
  /// The argument vector; element 0 is the name it is invoked by.
  std::vector<std::string> argv = {};
  /// The program file; empty means argv[0].
  std::string path = {};
  /// Its standard input, output and error; -1 leaves that one closed.
  int in = -1, out = -1, err = -1;
  /// SIGPIPE as the program inherits it from its parent.
  SigPipe sigpipe = SigPipe::Default;
  /// RLIMIT_NOFILE for the program; 0 keeps the test's own.
  int openFileLimit = 0;
  /// The one CPU the program may run on; -1 leaves its affinity alone.
  int cpu = -1;
  /// Whether descriptors above 2 that lack FD_CLOEXEC are closed too: a
  /// caller started from a shell cannot know what the shell left open.
  bool closeInherited = false;
};

/// Starts `launch` and returns its pid, or -1 with errno set when it could
/// not be started (an exec failure included). Everything else the child
/// inherits from the test; no signal is blocked in it but SIGPIPE when
/// `sigpipe` says Blocked.
///
/// The test itself comes to ignore SIGPIPE: it writes into pipes and
/// sockets whose far end a dying child closes, and wants EPIPE there, not
/// death.
inline pid_t Start(const Launch& launch) {
  ::signal(SIGPIPE, SIG_IGN);

  // Everything the child needs is made before the fork: the test may run
  // threads, so the child makes only async-signal-safe calls.
  std::string path = launch.path.empty() ? launch.argv.at(0) : launch.path;
  std::vector<std::string> arguments = launch.argv;
  RouteThroughEmulator(path, arguments);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  struct sigaction pipeAction {};
  pipeAction.sa_handler = launch.sigpipe == SigPipe::Ignored ? SIG_IGN : SIG_DFL;
  sigset_t blockedSignals;
  sigemptyset(&blockedSignals);
  if (launch.sigpipe == SigPipe::Blocked) sigaddset(&blockedSignals, SIGPIPE);
  const rlimit openFiles{static_cast<rlim_t>(launch.openFileLimit), static_cast<rlim_t>(launch.openFileLimit)};
  const int streams[3] = {launch.in, launch.out, launch.err};
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (launch.cpu >= 0) CPU_SET(launch.cpu, &cpus);
  // The child reports a failed set-up or exec through this pipe; its end
  // closes on a successful exec, and the parent reads nothing.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;

  const pid_t pid = ::fork();
  if (pid == 0) {
    auto fail = [&] {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    };
    // Copies above 2 first, so that placing one stream cannot overwrite
    // another that still has to be placed.
    int sources[3];
    for (int target = 0; target < 3; ++target) {
      sources[target] = streams[target] < 0 ? -1 : ::fcntl(streams[target], F_DUPFD_CLOEXEC, 3);
      if (streams[target] >= 0 && sources[target] < 0) fail();
    }
    for (int target = 0; target < 3; ++target) {
      if (sources[target] < 0) {
        ::close(target);
      } else if (::dup2(sources[target], target) < 0) {
        fail();
      }
    }
    if (::sigaction(SIGPIPE, &pipeAction, nullptr) != 0) fail();
    if (::sigprocmask(SIG_SETMASK, &blockedSignals, nullptr) != 0) fail();
    if (launch.openFileLimit > 0 && ::setrlimit(RLIMIT_NOFILE, &openFiles) != 0) fail();
    if (launch.cpu >= 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) fail();
    // Marked rather than closed: the report pipe must stay open until exec.
    constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11
    if (launch.closeInherited && ::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) fail();
    ::execve(path.c_str(), argv.data(), environ);
    fail();
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t reported;
  do reported = ::read(report[0], &childError, sizeof childError);
  while (reported < 0 && errno == EINTR);
  ::close(report[0]);
  if (pid < 0) return -1;
  if (reported > 0) {
    ::waitpid(pid, nullptr, 0);
    errno = childError;
    return -1;
  }
  return pid;
}

/// How a child ended: an exit status or the signal that ended it.
struct Ending {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  bool timedOut = false;

  bool ExitedWith(int wanted) const { return exited && status == wanted; }
};

/// "exited 1", "ended by signal 13 (Broken pipe)", ...
inline std::string Describe(const Ending& ending) {
  if (ending.timedOut) return "still running when patience ran out (killed)";
  if (ending.exited) return "exited " + std::to_string(ending.status);
  return "ended by signal " + std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ")";
}

inline void PrintTo(const Ending& ending, std::ostream* os) { *os << Describe(ending); }

/// The ending of pid if it has ended already (reaping it), else nothing.
inline std::optional<Ending> EndedAlready(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  Ending ending;
  ending.exited = WIFEXITED(status);
  ending.status = ending.exited ? WEXITSTATUS(status) : -1;
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

/// Ends pid at once and reaps it, for a test that gives up on it; nothing
/// when pid is -1.
inline void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

/// Waits for pid for at most `patience`; kills it when that runs out.
inline Ending WaitFor(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  std::optional<Ending> ending;
  if (Eventually([&] { return (ending = EndedAlready(pid)).has_value(); }, patience)) return *ending;
  KillAndReap(pid);
  return Ending{.timedOut = true};
}

/// Everything a finished run left behind.
struct Outcome {
  Ending ending;
  std::string out;
  std::string err;
};

/// Starts `launch` with `input` on standard input and standard output and
/// error each in a file of their own (whatever streams `launch` named), and
/// waits for it for at most `patience`. A program that could not be
/// started shows as an ending that is neither an exit nor a signal.
inline Outcome RunToEnd(Launch launch, const std::string& input = "",
                        std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  MemoryFile in, out, err;
  WriteAll(in.Descriptor(), input);
  ::lseek(in.Descriptor(), 0, SEEK_SET);
  launch.in = in.Descriptor();
  launch.out = out.Descriptor();
  launch.err = err.Descriptor();
  Outcome run;
  const pid_t pid = Start(launch);
  if (pid < 0) return run;
  run.ending = WaitFor(pid, patience);
  run.out = out.Contents();
  run.err = err.Contents();
  return run;
}

}  // namespace testsupport
