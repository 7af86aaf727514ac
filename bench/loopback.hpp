// The benchmark's loopback endpoints, "127.0.0.1:PORT" or "[::1]:PORT", and
// connecting to one while its receiver may still be starting. Shared by the
// sender and bench_measure's start-up probe. Nothing else is accepted: the
// benchmark never sends anywhere but this machine's loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "monotonic_clock.hpp"

namespace bench {

inline std::optional<sockaddr_storage> LoopbackAddress(std::string_view text) {
  sockaddr_storage address{};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const int port = std::atoi(std::string(text.substr(colon + 1)).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  if (host == "127.0.0.1") {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  if (host == "[::1]") {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    return address;
  }
  return std::nullopt;
}

/// A connected socket, retrying refusals every `retryMicroseconds` until
/// `deadline` (monotonic nanoseconds); -1 with errno set otherwise
/// (ETIMEDOUT at the deadline).
inline int ConnectWithRetry(const sockaddr_storage& address, std::int64_t deadline, unsigned retryMicroseconds) {
  const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  for (;;) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != ECONNREFUSED && error != EINTR) {
      errno = error;
      return -1;
    }
    if (MonotonicNanoseconds() > deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    ::usleep(retryMicroseconds);
  }
}

}  // namespace bench
