#include "stdio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fdio.hpp"

namespace stdio {
namespace {

// Restores SIGPIPE's default action and delivers it. Setting SIG_DFL is not
// a handler of ours; it undoes an inherited "ignore".
[[noreturn]] void DieOfBrokenPipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  ::sigemptyset(&pipeOnly);
  ::sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  ::raise(SIGPIPE);
  // Not reached: the default action terminates the process.
  std::abort();
}

// A standard-stream failure: "op name: <system error text>", as in
// "write /dev/stdout: no space left on device".
errors::Error StreamError(std::string_view op, std::string_view name, int errnum) {
  std::string message;
  message.append(op).append(" ").append(name).append(": ").append(errors::ErrnoText(errnum));
  return errors::Error::New(std::move(message));
}

class DescriptorReader final : public stream::Reader {
 public:
  DescriptorReader(int fd, const char* name) : fd_(fd), name_(name) {}
  stream::IoResult Read(std::span<std::byte> buffer) override {
    fdio::SysResult result = fdio::ReadSome(fd_, buffer);
    if (result.Failed()) return {0, StreamError("read", name_, result.errnum)};
    if (result.value == 0 && !buffer.empty()) return {0, errors::EndOfStream()};
    return {result.value, errors::Error()};
  }

 private:
  int fd_;
  const char* name_;
};

class DescriptorWriter final : public stream::Writer {
 public:
  DescriptorWriter(int fd, const char* name) : fd_(fd), name_(name) {}
  stream::IoResult Write(std::span<const std::byte> data) override {
    fdio::WriteAllResult result = fdio::WriteAll(fd_, data);
    if (result.errnum == EPIPE) DieOfBrokenPipe();
    auto count = static_cast<std::int64_t>(result.written);
    if (result.errnum != 0) return {count, StreamError("write", name_, result.errnum)};
    return {count, errors::Error()};
  }

 private:
  int fd_;
  const char* name_;
};

// A descriptor that keeps the number `fd` taken and fails with EBADF when
// used the way the program uses that standard stream. /dev/null opened in the
// one direction the stream is never used does exactly that (O_NONBLOCK only so
// that a chroot's stray FIFO of that name cannot hang the start). Where there
// is no /dev/null, as in a bare chroot, the fall-back is an O_PATH descriptor
// of the root directory: it exists everywhere, needs no permission, and read
// and write both refuse it with EBADF. (A pipe end of the wrong direction
// would do as well, but a pipe takes two numbers and one must then be moved.)
// No O_CLOEXEC: a closed standard stream is not one either.
int OpenPlaceholder(int fd) {
  const int unusedDirection = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
  int held = ::open("/dev/null", unusedDirection | O_NOCTTY | O_NONBLOCK);
  if (held < 0) held = ::open("/", O_PATH | O_DIRECTORY);
  return held;
}

}  // namespace

void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Every lower number is open by now, and the kernel hands out the lowest
    // free one, so the placeholder gets `fd` itself. Should even the fall-back
    // fail, the descriptor limit is below `fd` (then nothing can take it) or
    // the kernel is out of memory for files; there is nothing better to do.
    (void)OpenPlaceholder(fd);
  }
}

std::shared_ptr<stream::Reader> Stdin() {
  static const auto instance = std::make_shared<DescriptorReader>(STDIN_FILENO, "/dev/stdin");
  return instance;
}

std::shared_ptr<stream::Writer> Stdout() {
  static const auto instance = std::make_shared<DescriptorWriter>(STDOUT_FILENO, "/dev/stdout");
  return instance;
}

std::shared_ptr<stream::Writer> Stderr() {
  static const auto instance = std::make_shared<DescriptorWriter>(STDERR_FILENO, "/dev/stderr");
  return instance;
}

void WriteStderr(std::string_view text) { (void)Stderr()->Write(std::as_bytes(std::span(text.data(), text.size()))); }

}  // namespace stdio
