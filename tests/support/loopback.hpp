// Loopback sockets for tests and the benchmark, around a server that never
// reports its port: a free port, clients that connect once or wait until the
// server listens, a port held busy, and endpoints named the way the server
// names them. Needs no GoogleTest, so the benchmark's programs use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "eventually.hpp"
#include "fd.hpp"

namespace testsupport {

/// A port that was free a moment ago (bound, read back and released).
inline int FreePort() {
  Fd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int off = 0;
  ::setsockopt(probe.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);
}

/// A socket address and its length.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address); }
};

/// Host (an IPv4 or IPv6 literal) and port as a socket address; `scope`
/// is the index of the link an IPv6 link-local host lives on.
inline Endpoint EndpointOf(const std::string& host, int port, unsigned scope = 0) {
  Endpoint endpoint;
  if (host.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(endpoint.address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.sin6_scope_id = scope;
    ::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr);
    endpoint.length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(endpoint.address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &v4.sin_addr);
    endpoint.length = sizeof v4;
  }
  return endpoint;
}

/// One connection attempt to host and port; the connected blocking socket,
/// or none with errno set.
inline Fd ConnectOnce(const std::string& host, int port) {
  const Endpoint endpoint = EndpointOf(host, port);
  Fd fd(::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (::connect(fd.Get(), endpoint.Address(), endpoint.length) != 0) {
    const int saved = errno;
    fd.Close();
    errno = saved;
  }
  return fd;
}

/// Connects, retrying while the server is not yet listening, for at most
/// `patience`; none when it never answered.
inline Fd ConnectWhenListening(const std::string& host, int port,
                               std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  Fd connected;
  Eventually([&] { return static_cast<bool>(connected = ConnectOnce(host, port)); }, patience);
  return connected;
}

/// Listens on 0.0.0.0:port, so that a server that wants it finds it busy;
/// none when the port could not be taken.
inline Fd HoldPort(int port) {
  Fd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const Endpoint endpoint = EndpointOf("0.0.0.0", port);
  if (::bind(holder.Get(), endpoint.Address(), endpoint.length) != 0 || ::listen(holder.Get(), 1) != 0) holder.Close();
  return holder;
}

/// Closes with a reset instead of an orderly end.
inline void CloseWithReset(Fd fd) {
  linger abort{1, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

/// "127.0.0.1:P" or "[::1]:P", the way the server names an endpoint.
inline std::string EndpointText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

/// The local end of a connected socket, as the server would print it.
inline std::string LocalText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointText(address);
}

/// The remote end of a connected socket, as the server would print it.
inline std::string PeerText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointText(address);
}

/// "127.0.0.1:PORT" or "[::1]:PORT" as a socket address; none for any other
/// text, so that the benchmark never sends anywhere but this machine's
/// loopback.
inline std::optional<sockaddr_storage> LoopbackAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const int port = std::atoi(std::string(text.substr(colon + 1)).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  if (host != "127.0.0.1" && host != "[::1]") return std::nullopt;
  return EndpointOf(host == "[::1]" ? "::1" : "127.0.0.1", port).address;
}

/// A connected socket, retrying refusals every `retryMicroseconds` until
/// `deadline` (CLOCK_MONOTONIC, in nanoseconds); -1 with errno set otherwise
/// (ETIMEDOUT at the deadline). The caller owns the descriptor.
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
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    ::usleep(retryMicroseconds);
  }
}

}  // namespace testsupport
