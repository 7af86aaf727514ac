// TCP listening and the accepted connection, with the settings peers see.
//
// ListenTCP("0.0.0.0:P") makes one listening socket: Multipath TCP where the
// kernel offers it (any failure of that attempt is dropped and the whole
// sequence redone with plain TCP); an IPv6 dual-stack socket on [::] when
// the host can map IPv4 into IPv6 (or has no IPv4 at all), else IPv4 on
// 0.0.0.0; non-blocking, close-on-exec, SO_REUSEADDR; backlog from
// /proc/sys/net/core/somaxconn. Failures read "listen tcp <addr>: <call>: <text>"
// with the address as requested.
//
// Listener::Accept takes one connection, waiting with no time limit, and
// sets TCP_NODELAY and keep-alive (15 s idle, 15 s interval, 9 probes) on it.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "fdio.hpp"
#include "stream.hpp"

namespace sockets {

/// A network operation error on one address: "op net addr: cause", as in
/// "listen tcp 0.0.0.0:9443: bind: address already in use".
errors::Error NetOpError(std::string_view op, std::string_view net, std::string_view addr, const errors::Error& cause);
/// A network operation error on a connection: "op net local->remote: cause".
errors::Error NetOpError(std::string_view op, std::string_view net, std::string_view local, std::string_view remote,
                         const errors::Error& cause);

/// "host:port" of a socket address; IPv6 in brackets, IPv4-mapped IPv6 in
/// dotted IPv4 form. A scoped IPv6 address (link-local) carries its zone the
/// usual way, "[fe80::1%eth0]:port": the interface's name, or its decimal
/// index when no interface has that index.
std::string FormatAddress(const sockaddr_storage& address);

/// The listen backlog from the contents of somaxconn (absent when it could
/// not be read) and the kernel's release string (as uname gives it).
int BacklogFrom(std::optional<std::string_view> somaxconn, std::string_view kernelRelease);

/// An accepted TCP connection. Reads report "read tcp L->R: read: <text>";
/// WriteTo copies the connection into a writer and wraps every failure but
/// end of stream as "writeto tcp L->R: <failure>". Close closes the socket
/// once; the destructor closes it if nobody did.
class Connection final : public stream::Stream, public stream::WriterTo {
 public:
  Connection(int fd, std::string localAddress, std::string remoteAddress);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  stream::IoResult Read(std::span<std::byte> buffer) override;
  stream::IoResult Write(std::span<const std::byte> data) override;
  errors::Error Close() override;
  stream::IoResult WriteTo(stream::Writer& destination) override;

  int Descriptor() const { return fd_; }
  const std::string& LocalAddress() const { return local_; }
  const std::string& RemoteAddress() const { return remote_; }

 private:
  errors::Error OpError(std::string_view op, const errors::Error& cause) const;
  int fd_;
  std::string local_;
  std::string remote_;
};

/// A listening socket; closed by Close or by the destructor.
class Listener {
 public:
  Listener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;

  /// Accepts one connection with accept4, repeating after an interruption or
  /// a connection its peer aborted while queued, waiting while none is
  /// pending. Failure: "accept tcp <own address>: accept4: <text>".
  std::expected<std::shared_ptr<Connection>, errors::Error> Accept();
  /// Accept with the system call handed in, so a test can script what the
  /// loop meets: `accept4` is called as ::accept4 would be and answers as it
  /// does (a descriptor, or -1 with errno set). Accept passes a direct call
  /// of ::accept4, so the production loop pays nothing for this.
  template <typename Accept4Call>
  std::expected<std::shared_ptr<Connection>, errors::Error> AcceptWith(Accept4Call accept4);
  errors::Error Close();

  int Descriptor() const { return fd_; }
  /// The socket's own address, e.g. "[::]:9443" or "0.0.0.0:9443".
  const std::string& Address() const { return address_; }

 private:
  // The connection over a descriptor accept4 just returned, with its options
  // set; takes ownership of fd.
  static std::shared_ptr<Connection> Established(int fd, const sockaddr_storage& remote);
  int fd_;
  std::string address_;
};

/// Listens for TCP on a literal "host:port" ("0.0.0.0:9443", "[::1]:0").
std::expected<Listener, errors::Error> ListenTCP(std::string_view address);

template <typename Accept4Call>
std::expected<std::shared_ptr<Connection>, errors::Error> Listener::AcceptWith(Accept4Call accept4) {
  sockaddr_storage remote{};
  fdio::SysResult result;
  // ECONNABORTED is a queued connection its peer gave up: take the next one.
  do {
    socklen_t length = sizeof remote;
    result = fdio::RetryCall(fd_, POLLIN, [&] {
      return accept4(fd_, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
  } while (result.Failed() && result.errnum == ECONNABORTED);
  if (result.Failed()) {
    return std::unexpected(NetOpError("accept", "tcp", address_, errors::Error::FromErrno("accept4", result.errnum)));
  }
  return Established(static_cast<int>(result.value), remote);
}

}  // namespace sockets
