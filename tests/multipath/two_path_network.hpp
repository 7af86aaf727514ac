// A receiving host and a sending host, each a network namespace, joined by
// two veth paths. The sending side of each path is shaped to the same rate
// with a token bucket, so that one transfer needs both paths to go at full
// speed and a path's byte counter tells how much of the stream it carried.
// Both hosts allow extra Multipath TCP subflows; the receiving host can
// announce its second address with a port of its own. Everything goes with
// the NetnsLab when the network is destroyed.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netns.hpp"
#include "process.hpp"

namespace multipath {

/// One path: the veth pair and the address of each end.
struct Path {
  testsupport::VethPair link;  // left: the receiving host, right: the sending host
  std::string serverAddress, clientAddress;
};

class TwoPathNetwork {
 public:
  /// The port on which the kernel of the receiving host takes joins for the
  /// announced address, whether or not a program still listens anywhere.
  static constexpr int kJoinPort = 9444;

  /// Why the network cannot be made here, or nothing when it can.
  static std::optional<std::string> Unavailable() {
    if (auto why = testsupport::NetnsLab::Unavailable()) return why;
    if (::access("/proc/sys/net/mptcp/enabled", F_OK) != 0) return "this kernel has no Multipath TCP";
    if (FindTc().empty()) return "tc (iproute2) is not installed";
    return std::nullopt;
  }

  /// `tag` names the namespaces (see NetnsLab); `rate` is tc's word for each
  /// path's rate, e.g. "40mbit".
  TwoPathNetwork(const std::string& tag, std::string rate) : lab_(tag), rate_(std::move(rate)) {}

  /// Makes the hosts, the paths, the shaping and the limits; "" or the failure.
  std::string Build() {
    std::string failure;
    server_ = lab_.AddNamespace("srv", failure);
    if (!failure.empty()) return failure;
    client_ = lab_.AddNamespace("cli", failure);
    if (!failure.empty()) return failure;
    const std::vector<std::uint32_t> blocks = lab_.UnusedBlocks(2);
    if (blocks.size() < 2) return "fewer than two /30 blocks of 198.18.0.0/15 are unused here";
    for (int i = 0; i < 2; ++i) {
      Path& path = paths_[i];
      path.serverAddress = testsupport::IPv4Text(blocks[i] + 1);
      path.clientAddress = testsupport::IPv4Text(blocks[i] + 2);
      if (failure = lab_.AddVeth(server_, client_, path.link); !failure.empty()) return failure;
      failure = Steps({{"-n", server_, "addr", "add", path.serverAddress + "/30", "dev", path.link.leftLink},
                       {"-n", client_, "addr", "add", path.clientAddress + "/30", "dev", path.link.rightLink}});
      if (!failure.empty()) return failure;
      // The data flows from the client: its side of the path is the bottleneck.
      testsupport::Outcome tbf =
          testsupport::RunToEnd({.argv = {"tc", "-n", client_, "qdisc", "add", "dev", path.link.rightLink, "root",
                                          "tbf", "rate", rate_, "burst", "20kb", "latency", "50ms"},
                                 .path = FindTc()},
                                "", std::chrono::seconds(20));
      if (!tbf.ending.ExitedWith(0)) return "tc qdisc add ... tbf: " + tbf.err;
    }
    return Steps({{"-n", server_, "mptcp", "limits", "set", "subflow", "2", "add_addr_accepted", "2"},
                  {"-n", client_, "mptcp", "limits", "set", "subflow", "2", "add_addr_accepted", "2"}});
  }

  /// The receiving host announces the second path's address, with the join
  /// port, to its Multipath TCP peers (also to those already connected).
  std::string AnnounceSecondAddress() {
    return lab_.TryIp({"-n", server_, "mptcp", "endpoint", "add", paths_[1].serverAddress, "dev",
                       paths_[1].link.leftLink, "signal", "port", std::to_string(kJoinPort)});
  }

  /// Takes the sending host's end of `path` down.
  std::string Cut(const Path& path) { return lab_.TryIp({"-n", client_, "link", "set", path.link.rightLink, "down"}); }

  /// How many bytes the sending host has put on `path` so far, headers included.
  std::uint64_t Sent(const Path& path) const {
    return testsupport::NetnsLab::SentBytes(client_, path.link.rightLink).value_or(0);
  }

  /// A Multipath TCP counter of `space` (a name of `nstat`, "MPTcpExt...").
  static std::uint64_t Counter(const std::string& space, const std::string& name) {
    auto counters = testsupport::NetnsLab::NetstatCounters(space);
    auto found = counters.find(name);
    return found == counters.end() ? 0 : found->second;
  }

  const Path& Opening() const { return paths_[0]; }
  const Path& Second() const { return paths_[1]; }
  const std::string& ServerSpace() const { return server_; }
  const std::string& ClientSpace() const { return client_; }
  testsupport::NetnsLab& Lab() { return lab_; }

 private:
  static std::string FindTc() {
    return testsupport::FindProgram({"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc", "/bin/tc"});
  }

  std::string Steps(const std::vector<std::vector<std::string>>& steps) const {
    for (const auto& step : steps) {
      if (std::string failure = lab_.TryIp(step); !failure.empty()) return failure;
    }
    return "";
  }

  testsupport::NetnsLab lab_;
  std::string rate_;
  std::string server_, client_;
  Path paths_[2];
};

}  // namespace multipath
