/*
 * Finds a port for a receiver and detects when something starts listening on it. PickFreePort lets
 * the kernel choose, LoopbackEndpoint formats the address for the sender, and ConnectWhenListening
 * tries to connect until it succeeds, fails for good or runs out of time.
 */
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "monotonic_clock.hpp"

namespace bench {

std::optional<std::uint16_t> PickFreePort() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Turning IPV6_V6ONLY off makes the bind below claim the port for IPv4 as well.
  int no = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  std::optional<std::uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  ::close(fd);
  return port;
}

std::string LoopbackEndpoint(bool ipv6, std::uint16_t port) {
  return (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
}

std::optional<std::int64_t> ConnectWhenListening(bool ipv6, std::uint16_t port, std::int64_t deadline) {
  sockaddr_storage address{};
  socklen_t length;
  if (ipv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  while (MonotonicNanoseconds() < deadline) {
    // Each attempt gets a new socket, as POSIX leaves a socket's state unspecified after a failed
    // connect.
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // Taken before the close, so the cost of closing is not part of the measured time.
    const std::int64_t at = MonotonicNanoseconds();
    const int error = errno;
    ::close(fd);
    if (connected) return at;
    // A refusal means nobody listens yet. Errors other than this and an interrupted call end the
    // wait at once instead of using up the deadline.
    if (error != ECONNREFUSED && error != EINTR) return std::nullopt;
    ::usleep(20);
  }
  return std::nullopt;
}

}  // namespace bench
