#include "fdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fdio {
namespace {

// A pipe whose ends are both non-blocking, as a careless parent may leave them.
struct NonBlockingPipe {
  int readEnd = -1;
  int writeEnd = -1;
  NonBlockingPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~NonBlockingPipe() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
  }
};

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::byte>((i * 131 + i / 4096) & 0xff);
  return data;
}

TEST(FdioTest, WriteAllWaitsForASlowReaderOnANonBlockingPipe) {
  NonBlockingPipe pipe;
  const std::vector<std::byte> data = Pattern(1 << 20);  // far beyond the pipe's capacity
  std::vector<std::byte> received;
  std::thread reader([&] {
    std::byte chunk[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      SysResult result = ReadSome(pipe.readEnd, chunk);
      ASSERT_FALSE(result.Failed()) << result.errnum;
      if (result.value == 0) return;
      received.insert(received.end(), chunk, chunk + result.value);
    }
  });
  WriteAllResult result = WriteAll(pipe.writeEnd, data);
  ::close(pipe.writeEnd);
  pipe.writeEnd = -1;
  reader.join();
  EXPECT_EQ(result.errnum, 0);
  EXPECT_EQ(result.written, data.size());
  EXPECT_EQ(received, data);
}

TEST(FdioTest, ReadSomeWaitsInsteadOfReportingWouldBlock) {
  NonBlockingPipe pipe;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char message[] = "late";
    ASSERT_EQ(::write(pipe.writeEnd, message, 4), 4);
  });
  std::byte buffer[16];
  SysResult result = ReadSome(pipe.readEnd, buffer);
  writer.join();
  ASSERT_FALSE(result.Failed()) << result.errnum;
  EXPECT_EQ(result.value, 4);
}

TEST(FdioTest, FailuresCarryTheirErrnoAndTheBytesAlreadyWritten) {
  NonBlockingPipe pipe;
  ::close(pipe.readEnd);
  pipe.readEnd = -1;
  // Without a reader the write fails with EPIPE; keep the signal from ending the test.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const std::vector<std::byte> data = Pattern(10);
  WriteAllResult result = WriteAll(pipe.writeEnd, data);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(result.errnum, EPIPE);
  EXPECT_EQ(result.written, 0u);

  std::byte buffer[4];
  SysResult bad = ReadSome(-1, buffer);
  EXPECT_TRUE(bad.Failed());
  EXPECT_EQ(bad.errnum, EBADF);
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
  NonBlockingPipe pipe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    SysResult result = RetryCall(pipe.writeEnd, POLLOUT, [&]() -> long {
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
