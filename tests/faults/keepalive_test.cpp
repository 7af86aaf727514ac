// A peer that vanishes without a word: no FIN, no reset, just silence. Only
// the keep-alive probes can tell the server; without them it would wait for
// ever. The server and the client each live in a network namespace made
// here, joined by a veth pair whose client end is then taken down, so not
// even a reset can get out.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using testsupport::Ending;
using testsupport::MemoryFile;

constexpr int kPort = 9443;
// 15 s idle, then 9 probes 15 s apart: about 150 s; the rest is slack.
constexpr auto kProbesPatience = 240s;
constexpr const char* kPrefix = "fka-";

std::string FindIp() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::uint32_t ParseIPv4(const std::string& text) {
  in_addr address{};
  ::inet_pton(AF_INET, text.c_str(), &address);
  return ntohl(address.s_addr);
}

std::string IPv4Text(std::uint32_t address) {
  in_addr value{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

/// A socket made inside the network namespace `name`: a socket belongs to
/// the namespace it was made in, whichever thread uses it later. A thread
/// of its own moves there so the test's own thread stays where it is.
int SocketIn(const std::string& name) {
  int fd = -1;
  std::thread([&] {
    Fd space(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (space.fd >= 0 && ::setns(space.fd, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }).join();
  return fd;
}

class KeepAliveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    ip_ = FindIp();
    if (ip_.empty()) GTEST_SKIP() << "ip (iproute2) is not installed";
    testsupport::Run list = Ip({"netns", "list"});
    if (!Succeeded(list)) GTEST_SKIP() << "ip netns is unavailable: " << list.err;
    RemoveLeftovers(list.out);

    const std::string id = std::to_string(::getpid());
    serverSpace_ = kPrefix + std::string("srv-") + id;
    clientSpace_ = kPrefix + std::string("cli-") + id;
    serverLink_ = "fkas" + id;
    clientLink_ = "fkac" + id;
    testsupport::Run added = Ip({"netns", "add", serverSpace_});
    if (!Succeeded(added)) GTEST_SKIP() << "ip netns is unavailable: " << added.err;
    made_.push_back(serverSpace_);
    ASSERT_NO_FATAL_FAILURE(MustIp({"netns", "add", clientSpace_}));
    made_.push_back(clientSpace_);

    const std::uint32_t base = UnusedBlock();
    ASSERT_NE(base, 0u) << "every /30 of 198.18.0.0/15 is in use here";
    serverAddress_ = IPv4Text(base + 1);
    clientAddress_ = IPv4Text(base + 2);
    ASSERT_NO_FATAL_FAILURE(MustIp({"link", "add", serverLink_, "netns", serverSpace_, "type", "veth", "peer", "name",
                                    clientLink_, "netns", clientSpace_}));
    ASSERT_NO_FATAL_FAILURE(MustIp({"-n", serverSpace_, "addr", "add", serverAddress_ + "/30", "dev", serverLink_}));
    ASSERT_NO_FATAL_FAILURE(MustIp({"-n", clientSpace_, "addr", "add", clientAddress_ + "/30", "dev", clientLink_}));
    for (const auto& [space, link] : {std::pair{serverSpace_, serverLink_}, std::pair{clientSpace_, clientLink_}}) {
      ASSERT_NO_FATAL_FAILURE(MustIp({"-n", space, "link", "set", "lo", "up"}));
      ASSERT_NO_FATAL_FAILURE(MustIp({"-n", space, "link", "set", link, "up"}));
    }
  }

  void TearDown() override {
    client_.Close();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    // Deleting a namespace takes its end of the veth pair, and so the pair.
    for (const std::string& space : made_) {
      testsupport::Run removed = Ip({"netns", "delete", space});
      EXPECT_TRUE(Succeeded(removed)) << "could not remove namespace " << space << ": " << removed.err;
    }
  }

  testsupport::Run Ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    return testsupport::RunAs(ip_, arguments, "", 20s);
  }

  static bool Succeeded(const testsupport::Run& run) { return run.ending.exited && run.ending.status == 0; }

  void MustIp(const std::vector<std::string>& arguments) {
    testsupport::Run run = Ip(arguments);
    std::string command = "ip";
    for (const std::string& argument : arguments) command += " " + argument;
    ASSERT_TRUE(Succeeded(run)) << command << ": " << Describe(run.ending) << ": " << run.err;
  }

  // Namespaces of earlier runs that were killed before they could clean up.
  void RemoveLeftovers(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string name = line.substr(0, line.find(' '));
      if (name.rfind(kPrefix, 0) != 0) continue;
      const pid_t owner = static_cast<pid_t>(std::atoi(name.substr(name.rfind('-') + 1).c_str()));
      if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
      Ip({"netns", "delete", name});
    }
  }

  // The first /30 of the benchmarking range that overlaps no network of
  // this machine's own interfaces; 0 if there is none.
  std::uint32_t UnusedBlock() {
    testsupport::Run addresses = Ip({"-o", "-4", "addr", "show"});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // network, mask
    std::istringstream words(addresses.out);
    for (std::string word; words >> word;) {
      if (word != "inet" || !(words >> word)) continue;
      const std::size_t slash = word.find('/');
      const int length = slash == std::string::npos ? 32 : std::atoi(word.c_str() + slash + 1);
      const std::uint32_t mask = length == 0 ? 0 : ~0u << (32 - length);
      taken.emplace_back(ParseIPv4(word.substr(0, slash)) & mask, mask);
    }
    const std::uint32_t first = ParseIPv4("198.18.0.0"), last = ParseIPv4("198.19.255.252");
    for (std::uint32_t block = first; block <= last; block += 4) {
      bool clash = false;
      for (const auto& [network, mask] : taken) {
        const std::uint32_t wider = mask & ~3u;  // the coarser of the two masks
        clash = clash || (block & wider) == (network & wider);
      }
      if (!clash) return block;
    }
    return 0;
  }

  std::string ip_;
  std::string serverSpace_, clientSpace_, serverLink_, clientLink_;
  std::string serverAddress_, clientAddress_;
  std::vector<std::string> made_;
  pid_t server_ = -1;
  Fd client_;
};

TEST_F(KeepAliveTest, SilentPeerTimesOutAfterTheProbes) {
  MemoryFile out, err;
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  server_ = Start({{ip_, "netns", "exec", serverSpace_, kServer, "--enc", "none", "--port", std::to_string(kPort)},
                   devnull.fd,
                   out.Descriptor(),
                   err.Descriptor()});
  ASSERT_GT(server_, 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  ::inet_pton(AF_INET, serverAddress_.c_str(), &address.sin_addr);
  const bool connected = Eventually(
      [&] {
        client_ = Fd(SocketIn(clientSpace_));
        return client_.fd >= 0 && ::connect(client_.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      },
      10s);
  ASSERT_TRUE(connected) << "the server in " << serverSpace_ << " never listened: " << err.Contents();

  const std::string data = Pattern(256 << 10);
  ASSERT_TRUE(WriteAll(client_.fd, data.data(), data.size()));
  ASSERT_TRUE(Eventually([&] { return FileSize(out.Descriptor()) >= data.size(); }, 20s))
      << "only " << FileSize(out.Descriptor()) << " bytes reached standard output";
  ASSERT_NO_FATAL_FAILURE(MustIp({"-n", clientSpace_, "link", "set", clientLink_, "down"}));

  const auto cut = std::chrono::steady_clock::now();
  Ending ending = testsupport::WaitFor(server_, kProbesPatience);
  server_ = -1;
  std::printf("the server gave up %.0f s after the link was cut\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count());

  EXPECT_TRUE(ending.exited && ending.status == 1) << Describe(ending);
  EXPECT_EQ(err.Contents(), PeerReadFailure(PeerText(client_.fd), LocalText(client_.fd), "connection timed out"));
  EXPECT_TRUE(out.Contents() == data) << "standard output differs; " << FileSize(out.Descriptor()) << " bytes";
}

}  // namespace
}  // namespace faults
