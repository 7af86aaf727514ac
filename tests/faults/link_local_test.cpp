// A peer on an IPv6 link-local address. Such an address means nothing
// without the link it lives on, so every address the server prints carries
// its zone: [fe80::a%IFNAME]:PORT. The server and the client each live in a
// network namespace made here, joined by a veth pair, with the link-local
// addresses fe80::a and fe80::b added without duplicate detection so they
// are usable at once.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>

#include <optional>

#include "harness.hpp"
#include "netns.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using testsupport::Ending;
using testsupport::MemoryFile;

constexpr int kPort = 9443;

/// The index of `link` inside the namespace `space`, or 0.
unsigned IndexIn(const std::string& space, const std::string& link) {
  unsigned index = 0;
  std::thread([&] {
    const int handle = ::open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return;
    if (::setns(handle, CLONE_NEWNET) == 0) index = ::if_nametoindex(link.c_str());
    ::close(handle);
  }).join();
  return index;
}

sockaddr_in6 LinkLocal(const char* host, int port, unsigned scope) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_scope_id = scope;
  ::inet_pton(AF_INET6, host, &address.sin6_addr);
  return address;
}

class LinkLocalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::NetnsLab::Unavailable()) GTEST_SKIP() << *why;
    lab_.emplace("fll");
    std::string failure;
    serverSpace_ = lab_->AddNamespace("srv", failure);
    ASSERT_EQ(failure, "");
    clientSpace_ = lab_->AddNamespace("cli", failure);
    ASSERT_EQ(failure, "");
    ASSERT_EQ(lab_->AddVeth(serverSpace_, clientSpace_, link_), "");
    ASSERT_EQ(lab_->TryIp({"-n", serverSpace_, "addr", "add", "fe80::a/64", "dev", link_.leftLink, "nodad"}), "");
    ASSERT_EQ(lab_->TryIp({"-n", clientSpace_, "addr", "add", "fe80::b/64", "dev", link_.rightLink, "nodad"}), "");
    clientIndex_ = IndexIn(clientSpace_, link_.rightLink);
    ASSERT_NE(clientIndex_, 0u);
  }

  void TearDown() override {
    client_.Close();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    lab_.reset();
  }

  std::optional<testsupport::NetnsLab> lab_;
  std::string serverSpace_, clientSpace_;
  testsupport::VethPair link_;
  unsigned clientIndex_ = 0;
  pid_t server_ = -1;
  Fd client_;
};

TEST_F(LinkLocalTest, ResetNamesBothEndsWithTheServersInterface) {
  MemoryFile out, err;
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  server_ = Start({lab_->In(serverSpace_, {kServer, "--enc", "none", "--port", std::to_string(kPort)}), devnull.fd,
                   out.Descriptor(), err.Descriptor()});
  ASSERT_GT(server_, 0);

  const sockaddr_in6 own = LinkLocal("fe80::b", 0, clientIndex_);
  const sockaddr_in6 server = LinkLocal("fe80::a", kPort, clientIndex_);
  const bool connected = Eventually(
      [&] {
        client_ = Fd(testsupport::NetnsLab::SocketIn(clientSpace_, AF_INET6));
        return client_.fd >= 0 && ::bind(client_.fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0 &&
               ::connect(client_.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
      },
      10s);
  ASSERT_TRUE(connected) << "the server in " << serverSpace_ << " never listened: " << err.Contents();
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(client_.fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const int clientPort = ntohs(bound.sin6_port);

  const std::string data = Pattern(64 << 10);
  ASSERT_TRUE(WriteAll(client_.fd, data.data(), data.size()));
  // A reset drops what the server has not read, so it goes only once
  // everything is on standard output.
  ASSERT_TRUE(Eventually([&] { return FileSize(out.Descriptor()) >= data.size(); }, 20s))
      << "only " << FileSize(out.Descriptor()) << " bytes reached standard output";
  testsupport::CloseWithReset(std::exchange(client_.fd, -1));
  const Ending ending = testsupport::WaitFor(server_, 20s);
  server_ = -1;

  ExpectExit(ending, 1);
  // Both ends as the server sees them, on its own interface.
  const std::string zone = "%" + link_.leftLink;
  const std::string connection =
      "tcp [fe80::a" + zone + "]:" + std::to_string(kPort) + "->[fe80::b" + zone + "]:" + std::to_string(clientPort);
  EXPECT_EQ(err.Contents(),
            "tcp server: writeto " + connection + ": read " + connection + ": read: connection reset by peer\n");
  EXPECT_TRUE(out.Contents() == data) << "standard output differs; " << FileSize(out.Descriptor()) << " bytes";
}

}  // namespace
}  // namespace faults
