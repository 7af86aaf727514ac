// bench_reference: the yardstick receiver. The bare copy loop, nothing else:
//
//   bench_reference --port P    listen on 0.0.0.0:P with the project's own
//                               socket settings (sockets::ListenTCP), accept
//                               one connection, close the listener, copy it
//   bench_reference --stdio     copy standard input
//
// to standard output with one 32 KiB buffer: read into the whole buffer,
// write exactly those bytes, until end of stream; exit 0. Any failure exits 1.
// The accepted socket is non-blocking (a project setting), so a read that
// finds nothing waits in poll, as the server's does. Kept tiny on purpose:
// whatever `server` spends beyond this is overhead of its own.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sockets.hpp"

namespace {

constexpr std::size_t kBufferSize = 32768;

// The one wait: until fd is ready, or an interruption (then the call is retried).
bool Wait(int fd, short events) {
  pollfd descriptor{fd, events, 0};
  return ::poll(&descriptor, 1, -1) >= 0 || errno == EINTR;
}

bool Retryable(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Wait(fd, events);
  return false;
}

bool WriteAll(const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, length);
    if (written < 0) {
      if (Retryable(STDOUT_FILENO, POLLOUT)) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

int Copy(int fd) {
  static char buffer[kBufferSize];
  for (;;) {
    ssize_t count = ::read(fd, buffer, kBufferSize);
    if (count < 0) {
      if (Retryable(fd, POLLIN)) continue;
      std::perror("bench_reference: read");
      return 1;
    }
    if (count == 0) return 0;
    if (!WriteAll(buffer, static_cast<std::size_t>(count))) {
      std::perror("bench_reference: write");
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && mode == "--stdio") return Copy(STDIN_FILENO);
  if (argc != 3 || mode != "--port") {
    std::fputs("usage: bench_reference --port P | --stdio\n", stderr);
    return 2;
  }
  auto listener = sockets::ListenTCP("0.0.0.0:" + std::string(argv[2]));
  if (!listener) {
    std::fprintf(stderr, "bench_reference: %s\n", listener.error().Message().c_str());
    return 1;
  }
  auto connection = listener->Accept();
  (void)listener->Close();
  if (!connection) {
    std::fprintf(stderr, "bench_reference: %s\n", connection.error().Message().c_str());
    return 1;
  }
  return Copy((*connection)->Descriptor());
}
