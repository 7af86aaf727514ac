// bench_paths: the Multipath TCP network of tests/multipath (path_network.hpp)
// for bench/multipath, so that the benchmark and the tests measure one and
// the same network.
//
//   bench_paths up --paths N --rate TC_RATE -- COMMAND [ARGUMENT...]
//       Builds a receiving and a sending host joined by N paths, runs
//       COMMAND with the network described in its environment, waits for it,
//       removes the network and exits with COMMAND's status (128 + signal
//       when a signal ended it). SIGINT, SIGTERM and SIGHUP are passed on to
//       COMMAND; the network goes on every way out but SIGKILL, and a network
//       left by a killed bench_paths is removed by the next one.
//         MP_SERVER_NS, MP_CLIENT_NS   the hosts' namespaces
//         MP_SERVER_ADDRESSES          the receiving host's address on each path
//         MP_SERVER_LINKS, MP_CLIENT_LINKS   each path's link on either host
//       (lists separated by spaces, path 0, the opening path, first)
//   bench_paths announce INDEX [backup]   the receiving host announces path INDEX
//   bench_paths silence INDEX             path INDEX stops delivering, links up
//   bench_paths cut INDEX                 path INDEX's sending end goes down
//   bench_paths watch                     every 100 ms a line "SECONDS BYTES...",
//                                         the bytes each path's sending end
//                                         has sent so far, until killed
//       These act on the network that the environment above describes.
//       silence and cut print the moment just before the path began to
//       fail, and watch the moment of each line, in seconds of
//       CLOCK_MONOTONIC.
//
// Needs root and iproute2. Exit status 0 on success, 1 on failure (its
// reason on standard error), 2 on bad usage.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "monotonic_clock.hpp"
#include "path_network.hpp"
#include "spawn.hpp"

namespace {

volatile sig_atomic_t command_ = -1;

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "bench_paths: %s\nusage: bench_paths up --paths N --rate TC_RATE -- COMMAND [ARGUMENT...]\n"
               "       bench_paths (announce INDEX [backup] | silence INDEX | cut INDEX | watch)\n",
               why);
  std::exit(2);
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "bench_paths: %s\n", why.c_str());
  return 1;
}

std::string Joined(const std::vector<multipath::Path>& paths, std::string multipath::Path::*address) {
  std::string text;
  for (const multipath::Path& path : paths) text += (text.empty() ? "" : " ") + path.*address;
  return text;
}

std::string JoinedLinks(const std::vector<multipath::Path>& paths, bool server) {
  std::string text;
  for (const multipath::Path& path : paths) {
    text += (text.empty() ? "" : " ") + (server ? path.link.leftLink : path.link.rightLink);
  }
  return text;
}

std::vector<std::string> Words(const char* variable) {
  std::vector<std::string> words;
  std::istringstream text(std::getenv(variable) ? std::getenv(variable) : "");
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// COMMAND as a shell finds it: a name without a slash is looked up in PATH.
std::string ProgramFile(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string file = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return name;
}

void PassOn(int signal) {
  if (command_ > 0) ::kill(command_, signal);
}

int Up(int paths, const std::string& rate, char** command) {
  multipath::PathNetwork network("bmp", rate, paths);
  if (std::string failure = network.Build(); !failure.empty()) return Fail(failure);
  ::setenv("MP_SERVER_NS", network.ServerSpace().c_str(), 1);
  ::setenv("MP_CLIENT_NS", network.ClientSpace().c_str(), 1);
  ::setenv("MP_SERVER_ADDRESSES", Joined(network.Paths(), &multipath::Path::serverAddress).c_str(), 1);
  ::setenv("MP_SERVER_LINKS", JoinedLinks(network.Paths(), true).c_str(), 1);
  ::setenv("MP_CLIENT_LINKS", JoinedLinks(network.Paths(), false).c_str(), 1);

  struct sigaction passOn {};
  passOn.sa_handler = PassOn;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &passOn, nullptr);
  std::vector<std::string> argv;
  for (char** argument = command; *argument; ++argument) argv.emplace_back(*argument);
  const pid_t pid = testsupport::Start(
      {.argv = argv, .path = ProgramFile(argv[0]), .in = STDIN_FILENO, .out = STDOUT_FILENO, .err = STDERR_FILENO});
  if (pid < 0) return Fail("cannot start " + argv[0] + ": " + std::strerror(errno));
  command_ = pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The network goes with `network`, whatever the command did.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double Seconds() { return static_cast<double>(bench::MonotonicNanoseconds()) / 1e9; }

// Samples on a fixed beat, so that a slow read does not stretch the next interval.
int Watch(const multipath::PathNetwork& network) {
  constexpr std::int64_t kInterval = 100'000'000;
  for (std::int64_t next = bench::MonotonicNanoseconds();; next += kInterval) {
    std::string line = std::to_string(Seconds());
    for (const multipath::Path& path : network.Paths()) line += " " + std::to_string(network.Sent(path));
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) return 1;
    const std::int64_t wait = next + kInterval - bench::MonotonicNanoseconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

int Act(std::string_view action, std::size_t index, bool backup) {
  const std::vector<std::string> addresses = Words("MP_SERVER_ADDRESSES"), serverLinks = Words("MP_SERVER_LINKS"),
                                 clientLinks = Words("MP_CLIENT_LINKS");
  if (!std::getenv("MP_SERVER_NS") || !std::getenv("MP_CLIENT_NS") || addresses.empty() ||
      serverLinks.size() != addresses.size() || clientLinks.size() != addresses.size()) {
    return Fail("no network described (run under bench_paths up)");
  }
  std::vector<multipath::Path> paths(addresses.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    paths[i].serverAddress = addresses[i];
    paths[i].link.leftLink = serverLinks[i];
    paths[i].link.rightLink = clientLinks[i];
  }
  if (index >= paths.size()) return Fail("there is no path " + std::to_string(index));
  multipath::PathNetwork network(std::getenv("MP_SERVER_NS"), std::getenv("MP_CLIENT_NS"), paths);
  if (action == "watch") return Watch(network);
  // The moment the failure began: setting up both ends of a silent path
  // takes two commands, and the first already stops the sending side.
  const double began = Seconds();
  std::string failure;
  if (action == "announce") failure = network.Announce(index, backup);
  else if (action == "silence") failure = network.Silence(network.At(index));
  else failure = network.Cut(network.At(index));
  if (!failure.empty()) return Fail(failure);
  if (action != "announce") std::printf("%.6f\n", began);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("missing action");
  const std::string_view action = argv[1];
  if (action == "up") {
    int paths = 0;
    std::string rate;
    int i = 2;
    for (; i + 1 < argc && std::string_view(argv[i]) != "--"; i += 2) {
      if (std::string_view(argv[i]) == "--paths") paths = std::atoi(argv[i + 1]);
      else if (std::string_view(argv[i]) == "--rate") rate = argv[i + 1];
      else Usage("unknown option");
    }
    if (paths < 1 || paths > 8 || rate.empty() || i >= argc || std::string_view(argv[i]) != "--" || i + 1 >= argc) {
      Usage("up needs --paths 1..8, --rate and a command after --");
    }
    return Up(paths, rate, argv + i + 1);
  }
  if (action == "watch") {
    if (argc != 2) Usage("watch takes no arguments");
    return Act(action, 0, false);
  }
  if (action != "announce" && action != "silence" && action != "cut") Usage("unknown action");
  if (argc < 3 || argc > 4) Usage("missing or extra arguments");
  const bool backup = argc == 4 && std::string_view(argv[3]) == "backup";
  if (argc == 4 && (!backup || action != "announce")) Usage("only announce takes backup");
  char* end = nullptr;
  const unsigned long index = std::strtoul(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0') Usage("bad path index");
  return Act(action, index, backup);
}
