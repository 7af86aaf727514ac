#include "fdio.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace fdio {

int WaitReady(int fd, short events) {
  pollfd descriptor{fd, events, 0};
  // An interrupted poll counts as ready: the caller retries its call, which
  // either makes progress or sends us back here.
  if (::poll(&descriptor, 1, -1) >= 0 || errno == EINTR) return 0;
  return errno;
}

SysResult ReadSome(int fd, std::span<std::byte> buffer) {
  return RetryCall(fd, POLLIN, [&] { return ::read(fd, buffer.data(), buffer.size()); });
}

WriteAllResult WriteAll(int fd, std::span<const std::byte> data) {
  return WriteAllWith(fd, data,
                      [fd](std::span<const std::byte> rest) { return ::write(fd, rest.data(), rest.size()); });
}

WriteAllResult SendAll(int fd, std::span<const std::byte> data) {
  return WriteAllWith(
      fd, data, [fd](std::span<const std::byte> rest) { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

}  // namespace fdio
