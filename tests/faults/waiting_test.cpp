// Waiting costs no CPU: while a sender sends nothing, and while the reader of
// standard output reads nothing, the server sleeps in the kernel instead of
// polling, in both modes and over non-blocking descriptors.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

// The CPU time, user and system, that pid has used so far, in clock ticks;
// -1 when it cannot be read.
long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t afterName = stat.rfind(')');  // the name may hold spaces and brackets
  if (afterName == std::string::npos) return -1;
  std::istringstream fields(stat.substr(afterName + 2));
  std::string field;
  long utime = -1, stime = -1;
  // From the third field, the state, on: utime is the 14th, stime the 15th.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Expects pid to use next to no CPU over the second that follows: a spinning
// wait takes most of a core, a sleeping one nothing measurable.
void ExpectIdleForASecond(pid_t pid) {
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(1s);
  const long after = CpuTicks(pid);
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  EXPECT_LT(after - before, ::sysconf(_SC_CLK_TCK) / 10) << "CPU ticks used while waiting";
}

class WaitingTest : public testing::TestWithParam<Mode> {};

TEST_P(WaitingTest, ForASilentSenderUsesNoCpu) {
  MemoryFile out, err;
  // Stdio mode reads through a non-blocking pipe, so it waits in poll too.
  Session session =
      Open({.mode = GetParam(), .out = out.Descriptor(), .err = err.Descriptor(), .nonBlockingInput = true});
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  const std::string first = PatternText(1000), rest = PatternText(3000).substr(1000);
  ASSERT_TRUE(WriteAll(session.feed.Get(), first));
  ASSERT_TRUE(Eventually([&] { return out.Contents().size() == first.size(); }, 10s))
      << "the first bytes never came out";
  ExpectIdleForASecond(session.pid);
  ASSERT_TRUE(WriteAll(session.feed.Get(), rest));
  session.feed.Close();
  const Ending ending = WaitFor(session.pid, 20s);
  ExpectDeliveredAll(ending, err.Contents(), out.Contents(), first + rest);
}

TEST_P(WaitingTest, ForAStalledReaderOfItsOutputUsesNoCpu) {
  MemoryFile err;
  Pipe output;  // nobody reads it until the wait has been measured
  ASSERT_TRUE(SetNonBlocking(output.write.Get()));
  Session session = Open({.mode = GetParam(), .out = output.write.Get(), .err = err.Descriptor()});
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  output.write.Close();
  // More than the output pipe holds, less than it and the server's input side
  // hold together, so the feed is taken whole while the output is stalled.
  const std::string data = PatternText(128 << 10);
  ASSERT_TRUE(WriteAll(session.feed.Get(), data));
  session.feed.Close();
  std::this_thread::sleep_for(200ms);  // let it fill the pipe and start waiting
  ExpectIdleForASecond(session.pid);
  std::string received;
  char chunk[65536];
  for (ssize_t n; (n = ::read(output.read.Get(), chunk, sizeof chunk)) > 0;)
    received.append(chunk, static_cast<std::size_t>(n));
  const Ending ending = WaitFor(session.pid, 20s);
  ExpectDeliveredAll(ending, err.Contents(), received, data);
}

INSTANTIATE_TEST_SUITE_P(BothModes, WaitingTest, testing::Values(Mode::Stdio, Mode::Tcp), ModeTestName);

}  // namespace
}  // namespace faults
