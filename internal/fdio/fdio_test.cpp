// Blocking semantics over non-blocking descriptors: waiting for a slow peer,
// partial and empty writes, failures with their errno, and the retry loop.
#include "fdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "in_child.hpp"
#include "pattern.hpp"

namespace fdio {
namespace {

// A pipe whose ends are both non-blocking, as a careless parent may leave them.
testsupport::Pipe NonBlockingPipe() {
  testsupport::Pipe pipe;
  EXPECT_TRUE(testsupport::SetNonBlocking(pipe.read.Get()) && testsupport::SetNonBlocking(pipe.write.Get()));
  return pipe;
}

std::vector<std::byte> Pattern(std::size_t size) {
  const testsupport::PatternBuffer pattern(size);
  const std::span<const std::byte> bytes = pattern.At(0, size);
  return {bytes.begin(), bytes.end()};
}

TEST(FdioTest, WriteAllWaitsForASlowReaderOnANonBlockingPipe) {
  testsupport::Pipe pipe = NonBlockingPipe();
  const std::vector<std::byte> data = Pattern(1 << 20);  // far beyond the pipe's capacity
  std::vector<std::byte> received;
  std::thread reader([&] {
    std::byte chunk[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      SysResult result = ReadSome(pipe.read.Get(), chunk);
      ASSERT_FALSE(result.Failed()) << result.errnum;
      if (result.value == 0) return;
      received.insert(received.end(), chunk, chunk + result.value);
    }
  });
  WriteAllResult result = WriteAll(pipe.write.Get(), data);
  pipe.write.Close();
  reader.join();
  EXPECT_EQ(result.errnum, 0);
  EXPECT_EQ(result.written, data.size());
  EXPECT_EQ(received, data);
}

TEST(FdioTest, ReadSomeWaitsInsteadOfReportingWouldBlock) {
  testsupport::Pipe pipe = NonBlockingPipe();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char message[] = "late";
    ASSERT_EQ(::write(pipe.write.Get(), message, 4), 4);
  });
  std::byte buffer[16];
  SysResult result = ReadSome(pipe.read.Get(), buffer);
  writer.join();
  ASSERT_FALSE(result.Failed()) << result.errnum;
  EXPECT_EQ(result.value, 4);
}

TEST(FdioTest, FailuresCarryTheirErrnoAndTheBytesAlreadyWritten) {
  testsupport::Pipe pipe = NonBlockingPipe();
  pipe.read.Close();
  // Without a reader the write fails with EPIPE; keep the signal from ending the test.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const std::vector<std::byte> data = Pattern(10);
  WriteAllResult result = WriteAll(pipe.write.Get(), data);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(result.errnum, EPIPE);
  EXPECT_EQ(result.written, 0u);

  std::byte buffer[4];
  SysResult bad = ReadSome(-1, buffer);
  EXPECT_TRUE(bad.Failed());
  EXPECT_EQ(bad.errnum, EBADF);
}

// SendAll's promise: a socket whose peer has gone is EPIPE, never a signal.
// The program leaves SIGPIPE at its default action, so the send runs in a
// child with it there, where the signal would kill the child.
TEST(FdioTest, SendAllToAPeerThatHasGoneIsEPIPENotASignal) {
  const std::string outcome = testsupport::InChild([]() -> std::string {
    ::signal(SIGPIPE, SIG_DFL);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "no socket pair";
    ::close(ends[1]);
    const std::vector<std::byte> data = Pattern(10);
    WriteAllResult result = SendAll(ends[0], data);
    return "written " + std::to_string(result.written) + ", " + std::strerror(result.errnum);
  });
  EXPECT_EQ(outcome, std::string("written 0, ") + std::strerror(EPIPE));
}

// The write loop driven by a scripted write: each step is how many bytes it
// takes, or the errno of a failure as a negative number. A write that takes
// nothing ends the loop as EIO, or it would spin for ever.
TEST(FdioTest, WriteAllGoesOnAfterPartialWritesAndStopsOnOneThatTakesNothing) {
  struct Case {
    const char* name;
    std::vector<long> script;
    WriteAllResult want;
  };
  const Case cases[] = {
      {"all at once", {10}, {10, 0}},
      {"in pieces", {3, 3, 4}, {10, 0}},
      {"a write that takes nothing", {0, 10}, {0, EIO}},
      {"nothing after a piece", {4, 0, 6}, {4, EIO}},
      {"a failure after a piece", {4, -ENOSPC}, {4, ENOSPC}},
  };
  testsupport::Pipe pipe = NonBlockingPipe();
  const std::vector<std::byte> data = Pattern(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    WriteAllResult result = WriteAllWith(pipe.write.Get(), data, [&](std::span<const std::byte>) -> long {
      if (calls == c.script.size()) {
        errno = EBADF;  // past the script: stop the loop so the test fails rather than hangs
        ++calls;
        return -1;
      }
      const long step = c.script[calls++];
      if (step >= 0) return step;
      errno = static_cast<int>(-step);
      return -1;
    });
    EXPECT_EQ(result.written, c.want.written);
    EXPECT_EQ(result.errnum, c.want.errnum);
  }
}

// The retry loop driven by a scripted call: each step is the errno of a
// failure, or 0 for success (returning 7). EINTR is retried at once, EAGAIN
// after waiting for readiness, and anything else ends the loop with its errno.
TEST(FdioTest, RetryCallRetriesInterruptionsAndWaitsOutWouldBlock) {
  struct Case {
    const char* name;
    std::vector<int> script;
    SysResult want;
  };
  const Case cases[] = {
      {"interrupted once", {EINTR, 0}, {7, 0}},
      {"not ready once", {EAGAIN, 0}, {7, 0}},
      {"interruptions and waits mixed", {EINTR, EAGAIN, EINTR, EINTR, EAGAIN, 0}, {7, 0}},
      {"a failure ends it", {EBADF}, {-1, EBADF}},
      {"a failure after an interruption", {EINTR, ENOSPC}, {-1, ENOSPC}},
      {"a failure after a wait", {EAGAIN, ECONNRESET}, {-1, ECONNRESET}},
  };
  // The write end of an empty pipe is always ready for POLLOUT, so a wait
  // returns at once; the calls themselves are scripted.
  testsupport::Pipe pipe = NonBlockingPipe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    SysResult result = RetryCall(pipe.write.Get(), POLLOUT, [&]() -> long {
      const int step = c.script.at(calls++);
      if (step == 0) return 7;
      errno = step;
      return -1;
    });
    EXPECT_EQ(result.value, c.want.value);
    EXPECT_EQ(result.errnum, c.want.errnum);
    EXPECT_EQ(calls, c.script.size()) << "the call ran a different number of times than scripted";
  }
}

}  // namespace
}  // namespace fdio
