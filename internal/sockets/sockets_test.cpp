// Listening and accepted connections: the address family rule and its host
// conditions, the socket settings, the accept loop, failures with their
// addresses, the address forms and the backlog.
#include "sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "emulator.hpp"
#include "in_child.hpp"
#include "loopback.hpp"
#include "netns.hpp"
#include "stream_fakes.hpp"

namespace sockets {
namespace {

using testsupport::Fd;

int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// A listener on the wildcard with one client from `host` connected and accepted.
struct AcceptedPair {
  std::optional<Listener> listener;
  std::shared_ptr<Connection> connection;
  Fd client;
};

void AcceptFrom(const std::string& host, AcceptedPair& pair) {
  auto listener = ListenTCP("0.0.0.0:0");
  ASSERT_TRUE(listener) << listener.error().Message();
  pair.listener.emplace(std::move(*listener));
  pair.client = testsupport::ConnectOnce(host, PortOf(pair.listener->Address()));
  ASSERT_TRUE(pair.client);
  auto connection = pair.listener->Accept();
  ASSERT_TRUE(connection) << connection.error().Message();
  pair.connection = *connection;
}

int GetIntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

TEST(ListenTest, WildcardIsOneDualStackSocketServingIPv4AndIPv6Peers) {
  auto listener = ListenTCP("0.0.0.0:0");
  ASSERT_TRUE(listener) << listener.error().Message();
  const std::string& address = listener->Address();
  ASSERT_EQ(address.rfind("[::]:", 0), 0u) << address;
  const int port = PortOf(address);
  EXPECT_GT(port, 0);
  const int fd = listener->Descriptor();
  EXPECT_EQ(GetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
  // Multipath where the kernel offers it; plain TCP otherwise.
  int multipathEnabled = 0;
  if (FILE* knob = std::fopen("/proc/sys/net/mptcp/enabled", "r")) {
    if (std::fscanf(knob, "%d", &multipathEnabled) != 1) multipathEnabled = 0;
    std::fclose(knob);
  }
  EXPECT_EQ(GetIntOption(fd, SOL_SOCKET, SO_PROTOCOL), multipathEnabled == 1 ? 262 : IPPROTO_TCP);
  EXPECT_EQ(GetIntOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    Fd client = testsupport::ConnectOnce(host, port);
    ASSERT_TRUE(client);
    auto connection = listener->Accept();
    ASSERT_TRUE(connection) << connection.error().Message();
    const std::string wantHost = std::string_view(host) == "::1" ? "[::1]" : "127.0.0.1";
    EXPECT_EQ((*connection)->LocalAddress(), wantHost + ":" + std::to_string(port));
    EXPECT_EQ((*connection)->RemoteAddress().rfind(wantHost + ":", 0), 0u) << (*connection)->RemoteAddress();
  }
}

TEST(AcceptTest, ConnectionCarriesNoDelayAndKeepAliveSettings) {
  AcceptedPair pair;
  ASSERT_NO_FATAL_FAILURE(AcceptFrom("127.0.0.1", pair));
  const int fd = pair.connection->Descriptor();
  EXPECT_EQ(GetIntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(GetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(GetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(GetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(GetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 9);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

// net.ipv6.bindv6only = 1 (per namespace) makes IPv6 sockets IPv6-only by
// default; the wildcard must still be one socket that both families reach.
TEST(ListenTest, WildcardIsDualStackWhereIPv6SocketsDefaultToIPv6Only) {
  if (auto why = testsupport::NetnsLab::Unavailable()) GTEST_SKIP() << *why;
  testsupport::NetnsLab lab("v6o");
  std::string failure;
  const std::string space = lab.AddNamespace("host", failure);
  ASSERT_EQ(failure, "");
  ASSERT_EQ(testsupport::NetnsLab::SetSysctl(space, "net.ipv6.bindv6only", "1"), "");
  const bool entered = testsupport::NetnsLab::DoIn(space, [] {
    auto listener = ListenTCP("0.0.0.0:0");
    ASSERT_TRUE(listener) << listener.error().Message();
    EXPECT_EQ(listener->Address().rfind("[::]:", 0), 0u) << listener->Address();
    for (const char* host : {"127.0.0.1", "::1"}) {
      EXPECT_TRUE(testsupport::ConnectOnce(host, PortOf(listener->Address()))) << host;
    }
  });
  EXPECT_TRUE(entered);
}

// Makes every later socket(family, ...) of this process fail as on a kernel
// (or under a sandbox profile) without that family; false when the filter
// could not be installed.
bool RefuseSocketsOf(int family) {
  constexpr unsigned kLowWord = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + kLowWord),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(family), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// One client from `host` sends a few bytes to `listener`, which accepts it;
// "" when they arrive whole at the accepted connection, else what went wrong.
std::string DeliversFrom(const char* host, Listener& listener) {
  Fd client = testsupport::ConnectOnce(host, PortOf(listener.Address()));
  if (!client) return std::string("connect from ") + host + ": " + std::strerror(errno);
  if (::write(client.Get(), "hello", 5) != 5) return std::string("write from ") + host + ": " + std::strerror(errno);
  client.Close();
  auto connection = listener.Accept();
  if (!connection) return connection.error().Message();
  std::string received;
  std::byte buffer[16];
  for (;;) {
    stream::IoResult read = (*connection)->Read(buffer);
    received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(read.count));
    if (read.error.Is(errors::EndOfStream())) break;
    if (read.error) return read.error.Message();
  }
  return received == "hello" ? "" : std::string("from ") + host + " received \"" + received + "\"";
}

// Without IPv6 the wildcard is an IPv4 socket on 0.0.0.0. Shown in a child
// process whose IPv6 sockets are refused; it reports the listener's address
// or the failure.
TEST(ListenTest, WildcardIsIPv4WhereIPv6SocketsCannotBeMade) {
  if (testsupport::ServerEmulated()) {
    // qemu-user refuses to install a seccomp filter at all: EINVAL for
    // prctl(PR_SET_SECCOMP), ENOSYS for seccomp(2).
    GTEST_SKIP() << "a seccomp filter cannot be shown to the guest of qemu-user";
  }
  const std::string outcome = testsupport::InChild([]() -> std::string {
    if (!RefuseSocketsOf(AF_INET6)) return "no seccomp filter";
    auto listener = ListenTCP("0.0.0.0:0");
    return listener ? listener->Address() : listener.error().Message();
  });
  EXPECT_EQ(outcome.rfind("0.0.0.0:", 0), 0u) << outcome;
}

// The mirror case, as under a sandbox that allows IPv6 sockets alone: the
// wildcard is the dual-stack [::] socket, which IPv4 peers still reach in
// mapped form. Shown in a child process whose IPv4 sockets are refused; it
// reports "" when both kinds of peer delivered, else what went wrong.
TEST(ListenTest, WildcardIsDualStackWhereIPv4SocketsCannotBeMade) {
  if (testsupport::ServerEmulated()) {
    GTEST_SKIP() << "a seccomp filter cannot be shown to the guest of qemu-user";
  }
  const std::string outcome = testsupport::InChild([]() -> std::string {
    ::alarm(20);  // a hang ends the child, and the test with it
    if (!RefuseSocketsOf(AF_INET)) return "no seccomp filter";
    auto listener = ListenTCP("0.0.0.0:0");
    if (!listener) return listener.error().Message();
    if (listener->Address().rfind("[::]:", 0) != 0) return "listening on " + listener->Address();
    // An IPv4 peer in mapped form: this process cannot make an IPv4 socket.
    for (const char* host : {"::ffff:127.0.0.1", "::1"}) {
      if (std::string failure = DeliversFrom(host, *listener); !failure.empty()) return failure;
    }
    return "";
  });
  EXPECT_EQ(outcome, "");
}

// With IPv6 disabled by sysctl (as in many containers) there is no ::1, yet
// IPv6 sockets bind IPv4 addresses in mapped form: the wildcard is still the
// one dual-stack socket, and IPv4 peers reach it.
TEST(ListenTest, WildcardIsDualStackWhereIPv6IsDisabled) {
  if (auto why = testsupport::NetnsLab::Unavailable()) GTEST_SKIP() << *why;
  testsupport::NetnsLab lab("v6d");
  std::string failure;
  const std::string space = lab.AddNamespace("host", failure);
  ASSERT_EQ(failure, "");
  for (const char* key : {"net.ipv6.conf.all.disable_ipv6", "net.ipv6.conf.default.disable_ipv6"}) {
    ASSERT_EQ(testsupport::NetnsLab::SetSysctl(space, key, "1"), "");
  }
  const bool entered = testsupport::NetnsLab::DoIn(space, [] {
    auto listener = ListenTCP("0.0.0.0:0");
    ASSERT_TRUE(listener) << listener.error().Message();
    EXPECT_EQ(listener->Address().rfind("[::]:", 0), 0u) << listener->Address();
    EXPECT_EQ(GetIntOption(listener->Descriptor(), IPPROTO_IPV6, IPV6_V6ONLY), 0);
    // The condition holds: no IPv6 peer can come.
    EXPECT_FALSE(testsupport::ConnectOnce("::1", PortOf(listener->Address()))) << "::1 is still there";
    EXPECT_EQ(DeliversFrom("127.0.0.1", *listener), "");
  });
  EXPECT_TRUE(entered);
}

// Literal addresses of either family, the port chosen by the kernel.
TEST(ListenTest, ListensOnTheLiteralAddressItIsGiven) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    const std::string literal = std::string(host).find(':') == std::string::npos ? host : "[" + std::string(host) + "]";
    auto listener = ListenTCP(literal + ":0");
    ASSERT_TRUE(listener) << literal << ": " << listener.error().Message();
    EXPECT_EQ(listener->Address().rfind(literal + ":", 0), 0u) << listener->Address();
    EXPECT_TRUE(testsupport::ConnectOnce(host, PortOf(listener->Address()))) << host;
  }
}

// Close gives up the descriptor's number: once closed, a second Close and the
// destructor leave alone whatever has that number by then.
TEST(ListenTest, CloseTwiceLeavesTheNumberToItsNextOwner) {
  int number = -1;
  Fd nextOwner;
  {
    auto listener = ListenTCP("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().Message();
    number = listener->Descriptor();
    EXPECT_FALSE(listener->Close());
    nextOwner = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(nextOwner);
    if (nextOwner.Get() != number) {  // the lowest free number was another one
      ASSERT_EQ(::dup3(nextOwner.Get(), number, O_CLOEXEC), number);
      nextOwner = Fd(number);
    }
    EXPECT_FALSE(listener->Close());
  }
  EXPECT_GE(::fcntl(nextOwner.Get(), F_GETFD), 0) << "the listener closed a descriptor it no longer owned";
}

TEST(ListenTest, BusyPortReportsTheRequestedAddress) {
  auto first = ListenTCP("0.0.0.0:0");
  ASSERT_TRUE(first);
  const std::string requested = "0.0.0.0:" + std::to_string(PortOf(first->Address()));
  auto second = ListenTCP(requested);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "listen tcp " + requested + ": bind: address already in use");
}

TEST(ListenTest, RefusesAddressesThatAreNotLiteral) {
  for (const char* address : {"localhost:80", "0.0.0.0", "0.0.0.0:65536", "0.0.0.0:x", "[::1:80"}) {
    auto listener = ListenTCP(address);
    ASSERT_FALSE(listener) << address;
    EXPECT_EQ(listener.error().Message().rfind(std::string("listen tcp ") + address + ": ", 0), 0u);
  }
}

TEST(AcceptTest, FailureNamesTheListeningSocket) {
  auto listener = ListenTCP("0.0.0.0:0");
  ASSERT_TRUE(listener);
  Fd client = testsupport::ConnectOnce("127.0.0.1", PortOf(listener->Address()));
  ASSERT_TRUE(client);
  // Use up every descriptor below a lowered limit so accept4 has none left.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  for (int fd; (fd = ::dup(0)) >= 0;) hogs.push_back(fd);
  auto connection = listener->Accept();
  for (int fd : hogs) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().Message(), "accept tcp " + listener->Address() + ": accept4: too many open files");
}

// The accept loop meets a scripted series of results. Each step is the errno
// of a failed accept4, or 0 for the real accept4 of the client the test has
// connected (so the wait after EAGAIN finds the listener ready at once).
TEST(AcceptTest, LoopRepeatsOnlyInterruptionsAndAbortedConnections) {
  struct Case {
    const char* name;
    std::vector<int> script;
    const char* wantCause;  // nullptr: a connection, from the client
  };
  const Case cases[] = {
      {"each repeated kind, then a connection", {EINTR, ECONNABORTED, EAGAIN, 0}, nullptr},
      {"aborted connections in a row", {ECONNABORTED, ECONNABORTED, ECONNABORTED, 0}, nullptr},
      {"out of descriptors ends it", {EMFILE}, "too many open files"},
      {"a failure after repeats ends it", {EINTR, ECONNABORTED, EAGAIN, EPERM}, "operation not permitted"},
      {"out of buffers ends it", {ENOBUFS}, "no buffer space available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = ListenTCP("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().Message();
    const testsupport::Fd client = testsupport::ConnectOnce("127.0.0.1", PortOf(listener->Address()));
    ASSERT_TRUE(client);
    std::size_t calls = 0;
    auto connection = listener->AcceptWith([&](int fd, sockaddr* address, socklen_t* length, int flags) {
      const int step = c.script.at(calls++);
      if (step == 0) return ::accept4(fd, address, length, flags);
      errno = step;
      return -1;
    });
    EXPECT_EQ(calls, c.script.size()) << "accept4 ran a different number of times than scripted";
    if (c.wantCause == nullptr) {
      ASSERT_TRUE(connection) << connection.error().Message();
      sockaddr_storage clientAddress{};
      socklen_t length = sizeof clientAddress;
      ASSERT_EQ(::getsockname(client.Get(), reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);
      EXPECT_EQ((*connection)->RemoteAddress(), FormatAddress(clientAddress));
      EXPECT_EQ(GetIntOption((*connection)->Descriptor(), SOL_SOCKET, SO_KEEPALIVE), 1);
    } else {
      ASSERT_FALSE(connection);
      EXPECT_EQ(connection.error().Message(), "accept tcp " + listener->Address() + ": accept4: " + c.wantCause);
    }
  }
}

TEST(ConnectionTest, ResetByPeerIsWrappedWithBothAddresses) {
  AcceptedPair pair;
  ASSERT_NO_FATAL_FAILURE(AcceptFrom("127.0.0.1", pair));
  ASSERT_EQ(::write(pair.client.Get(), "abc", 3), 3);
  testsupport::CloseWithReset(std::move(pair.client));
  auto& connection = pair.connection;

  testsupport::RecordingWriter sink;
  stream::IoResult result = connection->WriteTo(sink);
  const std::string ends = connection->LocalAddress() + "->" + connection->RemoteAddress();
  EXPECT_EQ(result.error.Message(), "writeto tcp " + ends + ": read tcp " + ends + ": read: connection reset by peer");
  // Data that arrived before the reset may or may not be readable; what was read is intact.
  EXPECT_EQ(std::string("abc").substr(0, sink.All().size()), sink.All());
}

TEST(ConnectionTest, OrderlyEndIsNoError) {
  AcceptedPair pair;
  ASSERT_NO_FATAL_FAILURE(AcceptFrom("::1", pair));
  auto* connection = &pair.connection;
  ASSERT_EQ(::write(pair.client.Get(), "hello", 5), 5);
  pair.client.Close();
  std::byte buffer[16];
  stream::IoResult first = (*connection)->Read(buffer);
  EXPECT_EQ(first.count, 5);
  stream::IoResult second = (*connection)->Read(buffer);
  EXPECT_TRUE(second.error.Is(errors::EndOfStream()));
  EXPECT_FALSE((*connection)->Close());
  EXPECT_TRUE((*connection)->Close());  // a second close is refused, not a double close
}

// A write to a peer that has gone is an error, never a signal: the program
// does not ignore SIGPIPE, so the write runs in a child with it at its
// default action, where the signal would kill the child.
TEST(ConnectionTest, WriteToAPeerThatHasGoneIsBrokenPipe) {
  AcceptedPair pair;
  ASSERT_NO_FATAL_FAILURE(AcceptFrom("127.0.0.1", pair));
  pair.client.Close();
  std::byte buffer[16];
  ASSERT_TRUE(pair.connection->Read(buffer).error.Is(errors::EndOfStream()));
  const std::string outcome = testsupport::InChild([&]() -> std::string {
    ::signal(SIGPIPE, SIG_DFL);
    ::alarm(20);
    // The first write may still be taken: the gone peer answers it with a
    // reset, and the next one fails.
    const std::byte chunk[1024] = {};
    for (int attempt = 0; attempt < 100; ++attempt) {
      stream::IoResult result = pair.connection->Write(chunk);
      if (result.error) return result.error.Message();
    }
    return "every write was taken";
  });
  const std::string ends = pair.connection->LocalAddress() + "->" + pair.connection->RemoteAddress();
  EXPECT_EQ(outcome, "write tcp " + ends + ": write: broken pipe");
}

TEST(FormatAddressTest, Forms) {
  struct Case {
    const char* host;  // IPv6 when it has a colon
    int port;
    const char* want;
  };
  // A table, one case a line.
  // clang-format off
  const Case cases[] = {
      {"0.0.0.0", 9443, "0.0.0.0:9443"},
      {"127.0.0.1", 1, "127.0.0.1:1"},
      {"::", 9443, "[::]:9443"},
      {"::1", 65535, "[::1]:65535"},
      {"::ffff:192.0.2.7", 80, "192.0.2.7:80"},  // mapped peers print as IPv4
      {"fe80::1", 0, "[fe80::1]:0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAddress(testsupport::EndpointOf(c.host, c.port).address), c.want);
  }
}

// A scoped address names its interface; an index no interface has shows as
// the number, as it does when the interface has gone.
TEST(FormatAddressTest, ScopedAddressesCarryTheirZone) {
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  unsigned unused = 0x7fffff00;
  char name[IF_NAMESIZE];
  while (::if_indextoname(unused, name) != nullptr) ++unused;

  struct Case {
    const char* host;
    unsigned scope;
    std::string want;
  };
  const Case cases[] = {
      {"fe80::1", loopback, "[fe80::1%lo]:9443"},
      {"fe80::94fc:4eff:feb3:28da", unused, "[fe80::94fc:4eff:feb3:28da%" + std::to_string(unused) + "]:9443"},
      {"ff02::1", loopback, "[ff02::1%lo]:9443"},  // link-scope multicast is scoped too
      {"fe80::1", 0, "[fe80::1]:9443"},            // no scope given, no zone shown
      {"::1", 0, "[::1]:9443"},
  };
  for (const Case& c : cases) {
    sockaddr_storage address{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(9443);
    v6.sin6_scope_id = c.scope;
    ASSERT_EQ(inet_pton(AF_INET6, c.host, &v6.sin6_addr), 1);
    EXPECT_EQ(FormatAddress(address), c.want);
  }
}

TEST(BacklogTest, FromSomaxconn) {
  struct Case {
    std::optional<std::string_view> contents;
    const char* release;
    int want;
  };
  const Case cases[] = {
      {"4096\n", "6.1.0", 4096},
      {"  200 extra\nsecond line\n", "6.1.0", 200},
      {"12abc\n", "6.1.0", 12},      // leading digits only
      {std::nullopt, "6.1.0", 128},  // unreadable
      {"0\n", "6.1.0", 128},
      {"\n", "6.1.0", 128},
      {"abc\n", "6.1.0", 128},
      {"16777214\n", "6.1.0", 16777214},
      {"16777215\n", "6.1.0", 128},
      {"99999999999999999999\n", "6.1.0", 128},
      {"70000\n", "4.1.0", 70000},
      {"70000\n", "4.0.9", 65535},  // older kernels keep 16 bits
      {"70000\n", "3.10.0-1160.el7", 65535},
      {"60000\n", "3.10.0", 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BacklogFrom(c.contents, c.release), c.want)
        << (c.contents ? *c.contents : "(unreadable)") << " on " << c.release;
  }
}

}  // namespace
}  // namespace sockets
