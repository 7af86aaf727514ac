// A peer on an IPv6 link-local address. Such an address means nothing
// without the link it lives on, so every address the server prints carries
// its zone: [fe80::a%IFNAME]:PORT. The server and the client each live in a
// network namespace made here, joined by a veth pair, with the link-local
// addresses fe80::a and fe80::b added without duplicate detection so they
// are usable at once.
#include <gtest/gtest.h>

#include <net/if.h>

#include "evidence.hpp"
#include "two_hosts.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

class LinkLocalTest : public TwoHostsTest {
 protected:
  void SetUp() override {
    MakeHosts("fll");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(lab_->TryIp({"-n", serverSpace_, "addr", "add", "fe80::a/64", "dev", link_.leftLink, "nodad"}), "");
    ASSERT_EQ(lab_->TryIp({"-n", clientSpace_, "addr", "add", "fe80::b/64", "dev", link_.rightLink, "nodad"}), "");
    NetnsLab::DoIn(clientSpace_, [&] { clientIndex_ = ::if_nametoindex(link_.rightLink.c_str()); });
    ASSERT_NE(clientIndex_, 0u);
  }

  unsigned clientIndex_ = 0;
};

TEST_F(LinkLocalTest, ResetNamesBothEndsWithTheServersInterface) {
  MemoryFile out, err;
  ASSERT_NO_FATAL_FAILURE(StartServer(out, err));

  const Endpoint own = EndpointOf("fe80::b", 0, clientIndex_);
  const Endpoint server = EndpointOf("fe80::a", kPort, clientIndex_);
  const bool connected = Eventually(
      [&] {
        client_ = Fd(NetnsLab::SocketIn(clientSpace_, AF_INET6));
        return client_ && ::bind(client_.Get(), own.Address(), own.length) == 0 &&
               ::connect(client_.Get(), server.Address(), server.length) == 0;
      },
      10s);
  ASSERT_TRUE(connected) << "the server in " << serverSpace_ << " never listened: " << err.Contents();
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(client_.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const int clientPort = ntohs(bound.sin6_port);

  const std::string data = PatternText(64 << 10);
  ASSERT_TRUE(WriteAll(client_.Get(), data));
  // A reset drops what the server has not read, so it goes only once
  // everything is on standard output.
  ASSERT_TRUE(Eventually([&] { return out.Size() >= data.size(); }, 20s))
      << "only " << out.Size() << " bytes reached standard output";
  CloseWithReset(std::move(client_));
  const Ending ending = WaitFor(server_, 20s);
  server_ = -1;

  ExpectExit(ending, 1);
  // Both ends as the server sees them, on its own interface.
  const std::string zone = "%" + link_.leftLink;
  EXPECT_EQ(err.Contents(),
            PeerReadFailure("[fe80::a" + zone + "]:" + std::to_string(kPort),
                            "[fe80::b" + zone + "]:" + std::to_string(clientPort), "connection reset by peer"));
  ExpectSameBytes(data, out.Contents());
}

}  // namespace
}  // namespace faults
