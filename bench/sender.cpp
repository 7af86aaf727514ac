// bench_sender: the benchmark's peer. Writes N bytes of the pattern from one
// buffer, then closes.
//
//   bench_sender --connect 127.0.0.1:PORT --bytes N [--timing-fd FD] [--connect-timeout-ms MS]
//   bench_sender --connect '[::1]:PORT' ...
//   bench_sender --stdout --bytes N [--timing-fd FD]
//
// With --connect it retries a refused connection (the receiver may still be
// starting) every 200 us until the time limit (default 10 s). With
// --timing-fd it writes one line to that descriptor, the CLOCK_MONOTONIC
// nanoseconds just before its first write, so bench/run can time the
// transfer alone, without the receiver's start-up or the connect retries.
// Exit status: 0 when every byte went out, 1 on any failure, 2 on bad usage.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "loopback.hpp"
#include "monotonic_clock.hpp"
#include "pattern.hpp"
#include "byte_count.hpp"

namespace {

// Large writes keep the sender cheap, so the receiver is what is measured.
constexpr std::size_t kChunk = 256 * 1024;

struct Options {
  std::string connect;  // empty: write to standard output
  std::uint64_t bytes = 0;
  int timingFd = -1;
  int connectTimeoutMs = 10'000;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "bench_sender: %s\nusage: bench_sender (--connect HOST:PORT | --stdout) --bytes N [--timing-fd FD] "
               "[--connect-timeout-ms MS]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  bool toStdout = false, haveBytes = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (argument == "--connect") options.connect = value();
    else if (argument == "--stdout") toStdout = true;
    else if (argument == "--bytes") {
      auto bytes = bench::ParseByteCount(value());
      if (!bytes) Usage("bad --bytes");
      options.bytes = *bytes;
      haveBytes = true;
    } else if (argument == "--timing-fd") options.timingFd = std::atoi(std::string(value()).c_str());
    else if (argument == "--connect-timeout-ms") options.connectTimeoutMs = std::atoi(std::string(value()).c_str());
    else Usage("unknown argument");
  }
  if (toStdout == !options.connect.empty() || !haveBytes)
    Usage("need exactly one of --connect and --stdout, and --bytes");
  return options;
}

bool WriteAll(int fd, const std::byte* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  // A receiver that quits early must show up as a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  const testsupport::PatternBuffer pattern(kChunk);

  int fd = STDOUT_FILENO;
  if (!options.connect.empty()) {
    auto address = testsupport::LoopbackAddress(options.connect);
    if (!address) Usage("--connect takes 127.0.0.1:PORT or [::1]:PORT");
    const std::int64_t deadline = bench::MonotonicNanoseconds() + std::int64_t{options.connectTimeoutMs} * 1'000'000;
    fd = testsupport::ConnectWithRetry(*address, deadline, 200);
    if (fd < 0) {
      std::fprintf(stderr, "bench_sender: connect %s: %s\n", options.connect.c_str(), std::strerror(errno));
      return 1;
    }
  }

  if (options.timingFd >= 0) {
    const std::string line = std::to_string(bench::MonotonicNanoseconds()) + "\n";
    if (!WriteAll(options.timingFd, reinterpret_cast<const std::byte*>(line.data()), line.size())) return 1;
    ::close(options.timingFd);
  }

  std::uint64_t sent = 0;
  while (sent < options.bytes) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, options.bytes - sent));
    const auto chunk = pattern.At(sent, length);
    if (!WriteAll(fd, chunk.data(), chunk.size())) {
      std::fprintf(stderr, "bench_sender: write after %llu bytes: %s\n", static_cast<unsigned long long>(sent),
                   std::strerror(errno));
      return 1;
    }
    sent += length;
  }
  if (::close(fd) != 0) {
    std::fprintf(stderr, "bench_sender: close: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
