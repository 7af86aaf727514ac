// Starting the built binary as a user would, with its standard streams
// pointed where the test says, and waiting for it with a bound.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"

extern char** environ;

namespace testsupport {

/// How a child ended: an exit status or the signal that ended it.
struct Ending {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  bool timedOut = false;
};

/// Starts the program at `path` with the argument vector argv (whose
/// element 0 is the name it is invoked by) and fds 0, 1, 2 set to the given
/// descriptors. Returns the pid, or -1.
inline pid_t SpawnAs(const std::string& path, const std::vector<std::string>& argv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

/// SpawnAs with argv[0] as the path.
inline pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  return SpawnAs(argv[0], argv, in, out, err);
}

/// Waits for pid for at most `patience`; kills it when that runs out.
inline Ending WaitFor(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Ending ending;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ending.exited = WIFEXITED(status);
      ending.status = ending.exited ? WEXITSTATUS(status) : -1;
      ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return ending;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ending.timedOut = true;
      return ending;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

/// Everything a finished run left behind.
struct Run {
  Ending ending;
  std::string out;
  std::string err;
};

/// Runs the program at `path` as argv with `input` on standard input and
/// captures standard output and error.
inline Run RunAs(const std::string& path, const std::vector<std::string>& argv, const std::string& input = "",
                 std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  MemoryFile in, out, err;
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in.Descriptor(), input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(in.Descriptor(), 0, SEEK_SET);
  Run run;
  pid_t pid = SpawnAs(path, argv, in.Descriptor(), out.Descriptor(), err.Descriptor());
  if (pid < 0) return run;
  run.ending = WaitFor(pid, patience);
  run.out = out.Contents();
  run.err = err.Contents();
  return run;
}

/// RunAs with argv[0] as the path.
inline Run RunWithInput(const std::vector<std::string>& argv, const std::string& input = "",
                        std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  return RunAs(argv[0], argv, input, patience);
}

}  // namespace testsupport
