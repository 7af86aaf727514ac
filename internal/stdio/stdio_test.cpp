// The standard streams as the program uses them: failures named by stream,
// end of input, SIGPIPE, and the placeholders that hold a closed 0, 1 or 2.
#include "stdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "in_child.hpp"
#include "emulator.hpp"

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
  GTEST_FLAG_SET(death_test_style, testsupport::DeathTestStyle());
  EXPECT_EXIT(WriteToBrokenPipe(STDOUT_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(WriteToBrokenPipe(STDOUT_FILENO, true), ::testing::KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(WriteToBrokenPipe(STDERR_FILENO, false), ::testing::KilledBySignal(SIGPIPE), "");
}

// ------------------------------------------------- closed standard streams

enum class Root { Full, WithoutDevNull, DevNullIsAFifo };

// In a child process: closes the standard descriptors named in `closedMask`
// (bit n for descriptor n), optionally inside an empty chroot, holds them, and
// checks what the program relies on. Returns the failed checks, one a line.
std::string HoldInChild(unsigned closedMask, Root root, const std::string& emptyDirectory) {
  return testsupport::InChild([&] {
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + " (errno " + std::to_string(errno) + ")\n";
    };
    if (root != Root::Full) {
      check(::chroot(emptyDirectory.c_str()) == 0 && ::chdir("/") == 0, "chroot");
    }
    ::alarm(5);  // a start that hangs ends the child, and the test fails
    struct stat before[3] = {};
    for (int fd = 0; fd <= 2; ++fd) {
      if (closedMask & (1u << fd)) {
        ::close(fd);
      } else {
        ::fstat(fd, &before[fd]);
      }
    }
    HoldClosedStandardDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
      const std::string name = "fd " + std::to_string(fd);
      check(::fcntl(fd, F_GETFD) >= 0, name + " is taken");
      if (!(closedMask & (1u << fd))) {
        struct stat after {};
        check(::fstat(fd, &after) == 0 && after.st_dev == before[fd].st_dev && after.st_ino == before[fd].st_ino,
              name + " was open and is left alone");
        continue;
      }
      char byte = 'x';
      errno = 0;
      const ssize_t used = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
      check(used == -1 && errno == EBADF, name + " fails with EBADF in the direction the program uses it");
      const int flags = ::fcntl(fd, F_GETFL);
      if (root == Root::WithoutDevNull) {
        check(flags >= 0 && (flags & O_PATH), name + " is the O_PATH fall-back");
      } else if (root == Root::DevNullIsAFifo) {
        check(flags >= 0, name + " is open");
      } else {
        check(flags >= 0 && (flags & O_ACCMODE) == (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY),
              name + " is /dev/null opened the other way");
      }
    }
    const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fresh > STDERR_FILENO, "a new socket takes a number above 2, not " + std::to_string(fresh));
    return failures;
  });
}

void ExpectEveryClosedCombinationHeld(Root root, const std::string& emptyDirectory = "") {
  for (unsigned closedMask = 0; closedMask < 8; ++closedMask) {  // 0: all open, nothing to do
    SCOPED_TRACE("closed:" + std::string(closedMask & 1 ? " 0" : "") + (closedMask & 2 ? " 1" : "") +
                 (closedMask & 4 ? " 2" : ""));
    EXPECT_EQ(HoldInChild(closedMask, root, emptyDirectory), "");
  }
}

TEST(HoldClosedStandardDescriptorsTest, EveryClosedOneIsHeldByDevNullTheOtherWay) {
  ExpectEveryClosedCombinationHeld(Root::Full);
}

// A bare chroot has no /dev/null; the fall-back must hold the numbers too.
TEST(HoldClosedStandardDescriptorsTest, WithoutDevNullTheRootDirectoryHoldsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  char pattern[] = "/tmp/stdio-chroot-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ExpectEveryClosedCombinationHeld(Root::WithoutDevNull, pattern);
  ::rmdir(pattern);
}

// A FIFO in place of /dev/null (a chroot's stray one) has no writer and no
// reader: opening it must not wait for either.
TEST(HoldClosedStandardDescriptorsTest, AFifoAtDevNullDoesNotHangTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  char pattern[] = "/tmp/stdio-chroot-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dev = std::string(pattern) + "/dev";
  const std::string fifo = dev + "/null";
  ASSERT_EQ(::mkdir(dev.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ExpectEveryClosedCombinationHeld(Root::DevNullIsAFifo, pattern);
  ::unlink(fifo.c_str());
  ::rmdir(dev.c_str());
  ::rmdir(pattern);
}

}  // namespace
}  // namespace stdio
