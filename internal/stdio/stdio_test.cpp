#include "stdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "capture.hpp"

namespace stdio {
namespace {

using testsupport::Redirect;

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

TEST(StdioTest, StandardOutputFailureNamesTheStream) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  stream::IoResult result;
  {
    Redirect out(STDOUT_FILENO, full);
    result = Stdout()->Write(Bytes("data"));
  }
  ::close(full);
  EXPECT_EQ(result.error.Message(), "write /dev/stdout: no space left on device");
  EXPECT_EQ(result.count, 0);
}

TEST(StdioTest, StandardInputReadsThenReportsEndOfStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "hello", 5), 5);
  ::close(fds[1]);
  std::byte buffer[64];
  stream::IoResult first, second;
  {
    Redirect in(STDIN_FILENO, fds[0]);
    first = Stdin()->Read(buffer);
    second = Stdin()->Read(buffer);
  }
  ::close(fds[0]);
  EXPECT_EQ(first.count, 5);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(second.count, 0);
  EXPECT_TRUE(second.error.Is(errors::EndOfStream()));
}

TEST(StdioTest, StandardInputFailureNamesTheStream) {
  int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  std::byte buffer[8];
  stream::IoResult result;
  {
    Redirect in(STDIN_FILENO, directory);
    result = Stdin()->Read(buffer);
  }
  ::close(directory);
  EXPECT_EQ(result.error.Message(), "read /dev/stdin: is a directory");
}

// The child writes to a pipe whose reader is gone, with SIGPIPE ignored or
// blocked as a parent may leave it; it must still die by the signal.
void WriteToBrokenPipe(int fd, bool blockInsteadOfIgnore) {
  if (blockInsteadOfIgnore) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  } else {
    signal(SIGPIPE, SIG_IGN);
  }
  int fds[2];
  if (::pipe(fds) != 0) _exit(3);
  ::close(fds[0]);
  ::dup2(fds[1], fd);
  if (fd == STDOUT_FILENO) {
    (void)Stdout()->Write(Bytes("lost"));
  } else {
    WriteStderr("lost");
  }
  _exit(0);  // the write above returned: the rule was broken
}

TEST(StdioDeathTest, BrokenPipeEndsTheProcessBySigpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteToBrokenPipe(STDOUT_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(WriteToBrokenPipe(STDOUT_FILENO, true), ::testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(WriteToBrokenPipe(STDERR_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace stdio
