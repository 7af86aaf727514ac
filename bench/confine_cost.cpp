// bench_confine: what the confinement adds to the server's start-up, and
// how long its slowest close takes, for bench/run.
//
//   bench_confine [--runs N] [--nr-open VALUE]
//
// Prints one line per figure, each time in seconds, one value per run:
//
//   confine none SECONDS...      ConfineToCopy where no seccomp filter is in
//                                place (no probing child)
//   confine allowing SECONDS...  under a caller's filter that allows every
//                                call (one probing child)
//   confine killing SECONDS...   under a caller's filter that kills seccomp
//                                and landlock_* (two probing children)
//   sweep NR_OPEN SECONDS...     the close by its last way (as where
//                                close_range and /proc/self/fd are refused),
//                                16 descriptors held up to number 1000, at
//                                fs.nr_open NR_OPEN
//
// Each run is a fresh child that times the call itself, from just before it
// to just after, and reports on its standard output (the one place a
// confined process may write besides standard error). With --nr-open (root
// only) the sweep is timed once more with fs.nr_open set to VALUE
// (1073741816, as systemd sets it at boot), which is put back after.
// Exit status: 0 when every run reported, 1 otherwise, 2 on bad usage.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "confine.hpp"
#include "descriptors.hpp"
#include "kill_filter_for_tests.hpp"
#include "landlock_abi.hpp"
#include "monotonic_clock.hpp"

namespace {

enum class Case { None, Allowing, Killing, Sweep };

// Runs one timed child; its seconds, or a negative value when it failed.
double TimedChild(Case what) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (::dup2(report[1], STDOUT_FILENO) != STDOUT_FILENO) ::_exit(3);
    ::close(report[1]);
    if (what == Case::Allowing || what == Case::Killing) {
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(3);
    }
    if (what == Case::Allowing && !confine::testing_only::InstallKills({})) ::_exit(3);
    if (what == Case::Killing &&
        !confine::testing_only::InstallKills({__NR_seccomp, __NR_landlock_create_ruleset,
                                              __NR_landlock_create_ruleset + 1, __NR_landlock_restrict_self})) {
      ::_exit(3);
    }
    std::int64_t started = 0, ended = 0;
    if (what == Case::Sweep) {
      // Descriptors a parent left, scattered up to 1000.
      for (int fd = 40; fd <= 1000; fd += 64) ::dup2(STDERR_FILENO, fd);
      const int kept[] = {STDOUT_FILENO};
      const confine::ClosePlan plan{.way = confine::CloseWay::Sweep, .calls = {}};
      started = bench::MonotonicNanoseconds();
      const confine::Closed closed = confine::CloseAllBut(plan, kept);
      ended = bench::MonotonicNanoseconds();
      if (!closed.complete) ::_exit(4);
    } else {
      started = bench::MonotonicNanoseconds();
      (void)confine::ConfineToCopy(STDIN_FILENO);
      ended = bench::MonotonicNanoseconds();
    }
    const std::int64_t took = ended - started;
    ::_exit(::write(STDOUT_FILENO, &took, sizeof took) == sizeof took ? 0 : 3);
  }
  ::close(report[1]);
  std::int64_t took = -1;
  const bool got = pid > 0 && ::read(report[0], &took, sizeof took) == sizeof took;
  ::close(report[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(took) / 1e9;
}

bool Line(const std::string& name, Case what, int runs) {
  std::string line = name;
  for (int run = 0; run < runs; ++run) {
    const double seconds = TimedChild(what);
    if (seconds < 0) {
      std::fprintf(stderr, "bench_confine: %s: a run failed\n", name.c_str());
      return false;
    }
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.9f", seconds);
    line += figure;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return true;
}

std::string ReadNrOpen() {
  std::ifstream file("/proc/sys/fs/nr_open");
  std::string value;
  std::getline(file, value);
  return value;
}

bool WriteNrOpen(const std::string& value) {
  std::ofstream file("/proc/sys/fs/nr_open");
  file << value << "\n";
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::string nrOpen;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (option == "--nr-open" && i + 1 < argc) {
      nrOpen = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_confine [--runs N] [--nr-open VALUE]\n");
      return 2;
    }
  }
  if (runs < 1) return 2;
  if (!confine::Built()) {
    std::fprintf(stderr, "bench_confine: this build leaves confinement off\n");
    return 1;
  }
  bool ok = Line("confine none", Case::None, runs) && Line("confine allowing", Case::Allowing, runs) &&
            Line("confine killing", Case::Killing, runs);
  const std::string saved = ReadNrOpen();
  ok = Line("sweep " + saved, Case::Sweep, runs) && ok;
  if (!nrOpen.empty()) {
    if (!WriteNrOpen(nrOpen)) {
      std::fprintf(stderr, "bench_confine: cannot set fs.nr_open to %s: %s\n", nrOpen.c_str(), std::strerror(errno));
      return 1;
    }
    ok = Line("sweep " + nrOpen, Case::Sweep, runs) && ok;
    if (!WriteNrOpen(saved)) ok = false;
  }
  return ok ? 0 : 1;
}
