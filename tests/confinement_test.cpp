// The running server confined mid-transfer, as a user would check it: its
// /proc status says no_new_privs and a seccomp filter, read while the copy
// is under way; of the descriptors it was started with (a file, a pipe and a
// socket besides the standard streams) none is left but 0, 1, 2 and the
// source; and every byte still arrives. So as started from a shell, and in
// the conditions that take the close's first ways away: close_range refused
// by a sandbox's filter (EPERM) or missing (ENOSYS), /proc not mounted in
// the server's namespace (read here from outside it), and descriptors
// inherited above a lowered soft limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "confine.hpp"
#include "emulator.hpp"
#include "fd.hpp"
#include "loopback.hpp"
#include "pattern.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

const std::string kServer = SERVER_BINARY;

// The value of `field` in /proc/PID/status ("Seccomp" gives "2"), or "" when
// the process or the field is not there.
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

// Empty when the server confines itself here, else why it cannot.
std::string WhyUnconfined() {
  if (ServerEmulated()) return "qemu-user refuses seccomp filters: the emulated server runs unconfined";
  if (!confine::Built()) return "this build leaves confinement off (sanitizers)";
  std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
  if (::syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) return "this kernel has no seccomp filter";
  return "";
}

// The descriptors /proc/PID/fd lists, each with what it refers to
// ("3 socket:[123]").
std::set<std::string> Descriptors(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::set<std::string> found;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    char target[256] = {};
    const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    found.insert(std::string(entry->d_name) + " " + (length > 0 ? std::string(target, length) : "?"));
  }
  ::closedir(listing);
  return found;
}

// Descriptors a careless parent leaves open across exec: a file, both ends
// of a pipe and a socket, none marked close-on-exec.
struct Inherited {
  Fd file{UnnamedFile(0)};
  Fd pipeRead, pipeWrite;
  Fd socket{::socket(AF_INET, SOCK_STREAM, 0)};
  Inherited() {
    int ends[2];
    if (::pipe(ends) == 0) {
      pipeRead = Fd(ends[0]);
      pipeWrite = Fd(ends[1]);
    }
  }
  bool Held() const { return file && pipeRead && pipeWrite && socket; }
  void Close() {
    file.Close();
    pipeRead.Close();
    pipeWrite.Close();
    socket.Close();
  }
};

enum class Mode { Stdio, Tcp };

// What the server is started in: the options of exec_in_conditions, none
// for a start as from a shell.
struct Condition {
  const char* name;
  std::vector<std::string> options;
  // Filters the wrapper installs before the server's own.
  int callersFilters;
  // Whether the server's own filter is added (the caller's lets it).
  bool serversFilter = true;
};

const Condition kConditions[] = {
    {"AsStarted", {}, 0},
    {"CloseRangeRefusedEPERM", {"--refuse-close-range", "EPERM"}, 1},
    {"WithoutCloseRange", {"--refuse-close-range", "ENOSYS"}, 1},
    {"WithoutCloseRangeOrProc", {"--refuse-close-range", "ENOSYS", "--no-proc"}, 1},
    {"AboveTheSoftLimit",
     {"--refuse-close-range", "ENOSYS", "--no-proc", "--hold", "1000", "--hold", "19999", "--soft-limit", "512"},
     1},
    // systemd 252's @system-service: seccomp and landlock_* kill. The close
    // and no_new_privs hold; the copy goes on.
    {"CallersFilterKillsSeccompAndLandlock", {"--kill-confinement-calls"}, 1, false},
    // A runtime's profile that allows them (Docker's default): the server's
    // own filter is one more.
    {"CallersFilterAllowsEverything", {"--allow-everything"}, 1, true},
};

void PrintTo(const Condition& condition, std::ostream* os) { *os << condition.name; }
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Stdio ? "--stdio" : "TCP"); }

// The server's command line, through the wrapper where the condition needs it.
std::vector<std::string> Command(const Condition& condition, std::vector<std::string> server) {
  if (condition.options.empty()) return server;
  std::vector<std::string> argv = {EXEC_IN_CONDITIONS};
  argv.insert(argv.end(), condition.options.begin(), condition.options.end());
  argv.push_back("--");
  argv.insert(argv.end(), server.begin(), server.end());
  return argv;
}

// The wrapper's status where this system cannot set a condition.
constexpr int kCannotHere = 77;

class ConfinedTransferTest : public testing::TestWithParam<std::tuple<Mode, Condition>> {};

TEST_P(ConfinedTransferTest, StatusShowsTheFilterAndOnlyItsOwnDescriptorsMidStreamAndBytesArriveIntact) {
  if (const std::string why = WhyUnconfined(); !why.empty()) GTEST_SKIP() << why;
  const auto& [mode, condition] = GetParam();
  Inherited inherited;
  ASSERT_TRUE(inherited.Held());
  // The first part fits in a pipe, so it is all out before the test reads;
  // the rest is written by a thread while the test reads.
  constexpr std::size_t kFirst = 16 << 10, kTotal = 4 << 20;
  const std::string bytes = PatternText(kTotal);
  Pipe output, input;
  Fd feed;
  pid_t pid = -1;
  if (!condition.options.empty()) {
    // The wrapper tried alone first, so that a condition this system cannot
    // set (no root, no seccomp) skips rather than fails.
    const Outcome tried = RunToEnd({.argv = Command(condition, {FindProgram({"/bin/true", "/usr/bin/true"})})});
    if (tried.ending.ExitedWith(kCannotHere)) GTEST_SKIP() << "this system cannot set the condition: " << tried.err;
    ASSERT_TRUE(tried.ending.ExitedWith(0)) << Describe(tried.ending) << ": " << tried.err;
  }
  if (mode == Mode::Stdio) {
    pid = Start({.argv = Command(condition, {kServer, "--stdio"}),
                 .in = input.read.Get(),
                 .out = output.write.Get(),
                 .err = 2});
    feed = std::move(input.write);
  } else {
    const int port = FreePort();
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pid = Start({.argv = Command(condition, {kServer, "--enc", "none", "--port", std::to_string(port)}),
                 .in = devnull.Get(),
                 .out = output.write.Get(),
                 .err = 2});
    if (pid > 0) feed = ConnectWhenListening("127.0.0.1", port);
  }
  ASSERT_GT(pid, 0);
  output.write.Close();
  input.read.Close();
  inherited.Close();  // the server's copies are its own
  ASSERT_TRUE(feed) << "the server never listened";

  ASSERT_TRUE(WriteAll(feed.Get(), bytes.data(), kFirst));
  // Once the first part is out, the copy is running: the source is held.
  std::string received = ReadUpTo(output.read.Get(), kFirst);
  ASSERT_EQ(received.size(), kFirst);
  EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
  EXPECT_EQ(StatusField(pid, "Seccomp"), "2");
  EXPECT_EQ(StatusField(pid, "Seccomp_filters"),
            std::to_string(condition.callersFilters + (condition.serversFilter ? 1 : 0)));
  // By number: 0, 1 and 2 as started, and in TCP mode the connection.
  // Anything more is a leak: an inherited descriptor, or Landlock's ruleset.
  const std::set<std::string> open = Descriptors(pid);
  const std::size_t wanted = mode == Mode::Stdio ? 3 : 4;
  EXPECT_EQ(open.size(), wanted) << testing::PrintToString(open);
  for (const char* standard : {"0 ", "1 pipe:", "2 "}) {
    bool found = false;
    for (const std::string& fd : open) found = found || fd.rfind(standard, 0) == 0;
    EXPECT_TRUE(found) << standard << " missing from " << testing::PrintToString(open);
  }
  if (mode == Mode::Tcp) {
    bool connection = false;
    for (const std::string& fd : open) connection = connection || fd.find(" socket:[") != std::string::npos;
    EXPECT_TRUE(connection) << "no connection among " << testing::PrintToString(open);
  }

  bool restWritten = false;
  std::thread writer([&] {
    restWritten = WriteAll(feed.Get(), bytes.data() + kFirst, kTotal - kFirst);
    feed.Close();
  });
  received += ReadUpTo(output.read.Get(), kTotal + 1 - kFirst);
  writer.join();
  EXPECT_TRUE(restWritten);
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " bytes, not the " << bytes.size() << " sent";
  ExpectExit(WaitFor(pid), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConfinedTransferTest,
                         testing::Combine(testing::Values(Mode::Stdio, Mode::Tcp), testing::ValuesIn(kConditions)),
                         [](const testing::TestParamInfo<std::tuple<Mode, Condition>>& info) {
                           return std::string(std::get<0>(info.param) == Mode::Stdio ? "Stdio_" : "Tcp_") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
