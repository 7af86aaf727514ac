// A peer that vanishes without a word: no FIN, no reset, just silence. Only
// the keep-alive probes can tell the server; without them it would wait for
// ever. The server and the client each live in a network namespace made
// here, joined by a veth pair whose client end is then taken down, so not
// even a reset can get out.
#include <gtest/gtest.h>

#include <cstdio>

#include "evidence.hpp"
#include "two_hosts.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

// 15 s idle, then 9 probes 15 s apart: about 150 s; the rest is slack.
constexpr auto kProbesPatience = 240s;

class KeepAliveTest : public TwoHostsTest {
 protected:
  void SetUp() override {
    MakeHosts("fka");
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<std::uint32_t> blocks = lab_->UnusedBlocks(1);
    ASSERT_EQ(blocks.size(), 1u) << "every /30 of 198.18.0.0/15 is in use here";
    serverAddress_ = IPv4Text(blocks[0] + 1);
    ASSERT_EQ(lab_->TryIp({"-n", serverSpace_, "addr", "add", serverAddress_ + "/30", "dev", link_.leftLink}), "");
    ASSERT_EQ(lab_->TryIp({"-n", clientSpace_, "addr", "add", IPv4Text(blocks[0] + 2) + "/30", "dev", link_.rightLink}),
              "");
  }

  std::string serverAddress_;
};

TEST_F(KeepAliveTest, SilentPeerTimesOutAfterTheProbes) {
  MemoryFile out, err;
  ASSERT_NO_FATAL_FAILURE(StartServer(out, err));

  const Endpoint server = EndpointOf(serverAddress_, kPort);
  const bool connected = Eventually(
      [&] {
        client_ = Fd(NetnsLab::SocketIn(clientSpace_, AF_INET));
        return client_ && ::connect(client_.Get(), server.Address(), server.length) == 0;
      },
      10s);
  ASSERT_TRUE(connected) << "the server in " << serverSpace_ << " never listened: " << err.Contents();

  const std::string data = PatternText(256 << 10);
  ASSERT_TRUE(WriteAll(client_.Get(), data));
  ASSERT_TRUE(Eventually([&] { return out.Size() >= data.size(); }, 20s))
      << "only " << out.Size() << " bytes reached standard output";
  ASSERT_EQ(lab_->TryIp({"-n", clientSpace_, "link", "set", link_.rightLink, "down"}), "");

  const auto cut = std::chrono::steady_clock::now();
  Ending ending = WaitFor(server_, kProbesPatience);
  server_ = -1;
  std::printf("the server gave up %.0f s after the link was cut\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count());

  ExpectExit(ending, 1);
  EXPECT_EQ(err.Contents(), PeerReadFailure(PeerText(client_.Get()), LocalText(client_.Get()), "connection timed out"));
  ExpectSameBytes(data, out.Contents());
}

}  // namespace
}  // namespace faults
