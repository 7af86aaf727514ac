#include "stdio.hpp"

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

class DescriptorReader final : public stream::Reader {
 public:
  DescriptorReader(int fd, const char* name) : fd_(fd), name_(name) {}
  stream::IoResult Read(std::span<std::byte> buffer) override {
    fdio::SysResult result = fdio::ReadSome(fd_, buffer);
    if (result.Failed()) return {0, errors::StreamError("read", name_, result.errnum)};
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
    if (result.errnum != 0) return {count, errors::StreamError("write", name_, result.errnum)};
    return {count, errors::Error()};
  }

 private:
  int fd_;
  const char* name_;
};

}  // namespace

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

void WriteStderr(std::string_view text) {
  (void)Stderr()->Write(std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace stdio
