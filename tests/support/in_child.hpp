// Work that must run in a process of its own (it chroots, closes standard
// descriptors or installs a seccomp filter) and reports back as text.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testsupport {

/// How long a forked child of a confinement test may run before its alarm
/// takes it for hung and ends it, which fails the test. Long: a child whose
/// close takes the last way, every number up to 2^20 one by one, runs up
/// to a minute in an s390x guest under full-system emulation, and a slower
/// or loaded machine doubles that.
inline constexpr unsigned kHangGuardSeconds = 600;

/// Runs `work` in a forked child and returns the text it returned, followed
/// by "the child did not exit cleanly\n" when it crashed or was killed (an
/// alarm it set ending a hang, for one). The report pipe lies above the
/// standard descriptors, so the work may close or replace 0, 1 and 2.
inline std::string InChild(const std::function<std::string()>& work) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || report[0] <= STDERR_FILENO) return "no pipe above the standard descriptors\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = work();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += "the child did not exit cleanly\n";
  }
  return text;
}

}  // namespace testsupport
