/*
 * Opens TCP listeners from literal host:port text and carries the reads, writes and closes of
 * accepted connections. ListenTCP parses the text, may swap an IPv4 wildcard for a dual-stack IPv6
 * one, works out a backlog, then tries multipath TCP before plain TCP. Established tunes an
 * accepted descriptor and wraps it in a shared Connection that remembers both addresses for its
 * error messages. Each descriptor has one owner at a time, and -1 marks one that was released,
 * moved from or closed.
 */
#include "sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "fdio.hpp"

namespace sockets {
namespace {

#ifndef IPPROTO_MPTCP
// The Linux protocol number, for headers that lack the name. A kernel without multipath support
// refuses it in socket(), and ListenTCP then falls back to plain TCP.
constexpr int IPPROTO_MPTCP = 262;
#endif

constexpr int kDefaultBacklog = 128;
// Serves both as the idle time before the first probe and as the gap between probes.
constexpr int kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 9;

int SetIntOption(int fd, int level, int name, int value) { return ::setsockopt(fd, level, name, &value, sizeof value); }

// Owns a descriptor until released; keeps early returns from leaking it.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return fd_; }
  // Gives up ownership: the destructor sees -1 and leaves the descriptor open for its new owner.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A literal socket address from "host:port"; an empty host or "0.0.0.0" is
// the IPv4 wildcard.
struct ListenTarget {
  sockaddr_storage address{};
  bool ipv4Wildcard = false;
};

// Accepts numeric addresses only and looks up no names. IPv6 must be in brackets: "[::1]:80"
// splits into "[::1]" and "80", while "::1:80" leaves the host "::1", which fails as IPv4.
std::optional<ListenTarget> ParseListenAddress(std::string_view text) {
  // The last colon separates the port, since an IPv6 host has colons of its own.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole port text must be digits, so "", "80a" and "-1" are rejected, as is 65536. Port 0
  // passes and lets the kernel choose.
  if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    return std::nullopt;
  }
  ListenTarget target;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    return target;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) host = "0.0.0.0";
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  target.ipv4Wildcard = v4->sin_addr.s_addr == htonl(INADDR_ANY);
  return target;
}

// Whether an IPv6 socket with IPv6-only off can bind the IPv4 loopback in
// mapped form: then one [::] socket serves IPv4 and IPv6 peers alike.
bool CanMapIPv4IntoIPv6() {
  // A real bind is tried because creating the socket alone does not show that mapped addresses
  // work. The port stays 0, so the probe cannot collide with a port in use, and ScopedFd closes it
  // on return.
  ScopedFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (probe.Get() < 0) return false;
  if (SetIntOption(probe.Get(), IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0) return false;
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
  return ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) == 0;
}

bool CanCreateIPv4Sockets() {
  ScopedFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  return probe.Get() >= 0;
}

int ListenBacklog() {
  std::optional<std::string> contents;
  ScopedFd file(::open("/proc/sys/net/core/somaxconn", O_RDONLY | O_CLOEXEC));
  if (file.Get() >= 0) {
    char buffer[64];
    fdio::SysResult read = fdio::ReadSome(file.Get(), std::as_writable_bytes(std::span(buffer)));
    // The read text has no terminating zero, so its length comes from the read. If opening or
    // reading fails, contents stays empty and BacklogFrom uses the default.
    if (!read.Failed()) contents.emplace(buffer, static_cast<std::size_t>(read.value));
  }
  // Zeroed first, so a failed uname leaves an empty release, which BacklogFrom treats as an old
  // kernel.
  utsname name{};
  ::uname(&name);
  return BacklogFrom(contents, name.release);
}

// One attempt at the listen sequence with the given protocol. Returns the
// listening descriptor, or the failed call's name and errno.
struct Attempt {
  int fd = -1;
  const char* call = nullptr;
  int errnum = 0;
};

// In the failure returns below, errno is copied into the result before ScopedFd's destructor runs,
// so its close cannot overwrite the reported error.
Attempt ListenWith(const sockaddr_storage& address, bool dualStack, int protocol, int backlog) {
  const int family = address.ss_family;
  ScopedFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  if (fd.Get() < 0) return {-1, "socket", errno};
  // Must come before bind, as the IPv6-only setting cannot be changed on a bound socket.
  if (dualStack && SetIntOption(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0) return {-1, "setsockopt", errno};
  // Lets a restarted server bind its port again while old connections still linger in TIME_WAIT.
  if (SetIntOption(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1) != 0) return {-1, "setsockopt", errno};
  const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {-1, "bind", errno};
  if (::listen(fd.Get(), backlog) != 0) return {-1, "listen", errno};
  return {fd.Release(), nullptr, 0};
}

// "%name" of a scoped address's interface, "%index" when no interface has
// that index (it may have gone since), "" for an unscoped address. A link-local
// address means nothing without the link it lives on.
std::string ZoneOf(std::uint32_t scopeId) {
  if (scopeId == 0) return "";
  char name[IF_NAMESIZE];
  if (::if_indextoname(scopeId, name) != nullptr) return "%" + std::string(name);
  return "%" + std::to_string(scopeId);
}

// Asks the kernel rather than reusing the requested text, so a port chosen for ":0" shows its real
// number. Failure gives an empty string, not an error.
std::string LocalAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return FormatAddress(address);
}

}  // namespace

errors::Error NetOpError(std::string_view op, std::string_view net, std::string_view addr, const errors::Error& cause) {
  std::string message;
  message.append(op).append(" ").append(net).append(" ").append(addr);
  message.append(": ").append(cause.Message());
  return errors::Error::New(std::move(message));
}

errors::Error NetOpError(std::string_view op, std::string_view net, std::string_view local, std::string_view remote,
                         const errors::Error& cause) {
  std::string message;
  message.append(op).append(" ").append(net).append(" ").append(local).append("->").append(remote);
  message.append(": ").append(cause.Message());
  return errors::Error::New(std::move(message));
}

std::string FormatAddress(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::string port = std::to_string(ntohs(v6.sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + ZoneOf(v6.sin6_scope_id) + "]:" + port;
  }
  return "";
}

// Turns the text of somaxconn into a listen backlog. "4096\n" gives 4096; absent text, text
// without leading digits, zero and values from 16777215 up give 128.
int BacklogFrom(std::optional<std::string_view> somaxconn, std::string_view kernelRelease) {
  if (!somaxconn) return kDefaultBacklog;
  // The leading decimal digits of the first field of the first line.
  std::string_view text = *somaxconn;
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return kDefaultBacklog;
  text.remove_prefix(start);
  long value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
    if (value >= 0xFFFFFF) return kDefaultBacklog;  // also stops runaway digit strings
  }
  if (digits == 0 || value <= 0) return kDefaultBacklog;
  // Kernels before 4.1 keep the backlog in 16 bits.
  int major = 0, minor = 0;
  auto [afterMajor, majorError] =
      std::from_chars(kernelRelease.data(), kernelRelease.data() + kernelRelease.size(), major);
  if (majorError == std::errc() && afterMajor < kernelRelease.data() + kernelRelease.size() && *afterMajor == '.') {
    std::from_chars(afterMajor + 1, kernelRelease.data() + kernelRelease.size(), minor);
  }
  // A larger value would wrap in 16 bits, 65536 becoming 0. So 100000 becomes 65535 on "3.10.0"
  // but stays on "5.15.0". An unreadable release leaves major at 0 and is capped too.
  if ((major < 4 || (major == 4 && minor < 1)) && value > 65535) value = 65535;
  return static_cast<int>(value);
}

std::expected<Listener, errors::Error> ListenTCP(std::string_view address) {
  auto fail = [&](const errors::Error& cause) { return std::unexpected(NetOpError("listen", "tcp", address, cause)); };
  std::optional<ListenTarget> target = ParseListenAddress(address);
  if (!target) return fail(errors::Error::New("not a literal IP address and port"));

  bool dualStack = false;
  // The wildcard moves to [::] when one socket can serve both families, or when IPv4 sockets
  // cannot be created at all.
  if (target->ipv4Wildcard && (CanMapIPv4IntoIPv6() || !CanCreateIPv4Sockets())) {
    // Saved before the storage is cleared, because the IPv6 form reuses the same bytes. It is
    // already in network byte order and must not be converted again.
    const std::uint16_t port = reinterpret_cast<sockaddr_in&>(target->address).sin_port;
    target->address = {};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target->address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = port;
    dualStack = true;
  }

  const int backlog = ListenBacklog();
  // Multipath first; its failure is not the user's concern, plain TCP is.
  Attempt attempt = ListenWith(target->address, dualStack, IPPROTO_MPTCP, backlog);
  // Overwrites the first attempt, so a final error names the call that failed for plain TCP.
  if (attempt.fd < 0) attempt = ListenWith(target->address, dualStack, IPPROTO_TCP, backlog);
  if (attempt.fd < 0) return fail(errors::Error::FromErrno(attempt.call, attempt.errnum));
  return Listener(attempt.fd, LocalAddressOf(attempt.fd));
}

// The source is left with -1, so its destructor closes nothing.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(std::move(other.address_)) {}

Listener::~Listener() { (void)Close(); }

// Closing again is harmless and reports no error, unlike Connection::Close.
errors::Error Listener::Close() {
  if (fd_ < 0) return errors::Error();
  // The descriptor is forgotten even if close fails: Linux has released the number by then, and a
  // second close could hit an unrelated file that reused it.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return errors::Error::FromErrno("close", errno);
  return errors::Error();
}

std::expected<std::shared_ptr<Connection>, errors::Error> Listener::Accept() {
  return AcceptWith(
      [](int fd, sockaddr* address, socklen_t* length, int flags) { return ::accept4(fd, address, length, flags); });
}

std::shared_ptr<Connection> Listener::Established(int fd, const sockaddr_storage& remote) {
  // Failures here are ignored: the connection works without them.
  SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // With these settings a silent peer is given up after about 150 seconds: 15 idle, then 9
  // unanswered probes 15 seconds apart.
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveSeconds);
  SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  // The local address is read from the accepted socket, so it names the address the peer reached
  // even when the listener is bound to a wildcard.
  return std::make_shared<Connection>(fd, LocalAddressOf(fd), FormatAddress(remote));
}

Connection::Connection(int fd, std::string localAddress, std::string remoteAddress)
    : fd_(fd), local_(std::move(localAddress)), remote_(std::move(remoteAddress)) {}

// After an explicit Close this second call only builds an error, which is dropped.
Connection::~Connection() { (void)Close(); }

errors::Error Connection::OpError(std::string_view op, const errors::Error& cause) const {
  return NetOpError(op, "tcp", local_, remote_, cause);
}

stream::IoResult Connection::Read(std::span<std::byte> buffer) {
  fdio::SysResult result = fdio::ReadSome(fd_, buffer);
  if (result.Failed()) return {0, OpError("read", errors::Error::FromErrno("read", result.errnum))};
  // Zero bytes mean the peer has finished sending only if there was room to read into; an empty
  // buffer gives zero without ending the stream.
  if (result.value == 0 && !buffer.empty()) return {0, errors::EndOfStream()};
  return {result.value, errors::Error()};
}

stream::IoResult Connection::Write(std::span<const std::byte> data) {
  fdio::WriteAllResult result = fdio::SendAll(fd_, data);
  auto count = static_cast<std::int64_t>(result.written);
  // The count goes back with the error, so the caller knows how much was sent before the failure.
  if (result.errnum != 0) return {count, OpError("write", errors::Error::FromErrno("write", result.errnum))};
  return {count, errors::Error()};
}

errors::Error Connection::Close() {
  if (fd_ < 0) return OpError("close", errors::Error::New("use of closed network connection"));
  if (::close(std::exchange(fd_, -1)) != 0) return OpError("close", errors::Error::FromErrno("close", errno));
  return errors::Error();
}

stream::IoResult Connection::WriteTo(stream::Writer& destination) {
  stream::IoResult result = stream::CopyBuffer(destination, *this);
  // Adds this connection's addresses to a copy error and keeps the byte count reached so far.
  if (result.error) result.error = OpError("writeto", result.error);
  return result;
}

}  // namespace sockets
