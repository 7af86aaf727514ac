// A receiving host and a sending host, each a network namespace, joined by
// N veth paths: the one two-host network of the Multipath TCP tests and of
// bench/multipath (through bench_paths). The sending side of each path is
// shaped to the same rate with a token bucket, so that one transfer needs
// every path to go at full speed and a path's byte counter tells how much of
// the stream it carried. Both hosts allow a subflow and an accepted address
// per path; the receiving host can announce the address of each further path
// with a join port of its own. Everything goes with the NetnsLab when the
// network is destroyed.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netns.hpp"
#include "spawn.hpp"

namespace multipath {

/// One path: the veth pair and the address of each end.
struct Path {
  testsupport::VethPair link;  // left: the receiving host, right: the sending host
  std::string serverAddress, clientAddress;
};

class PathNetwork {
 public:
  /// The join port of path 1's address; path i's is kJoinPort + i - 1. The
  /// kernel of the receiving host takes joins there itself, whether or not
  /// a program still listens anywhere.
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
  PathNetwork(const std::string& tag, std::string rate, int paths = 2)
      : lab_(tag), rate_(std::move(rate)), paths_(static_cast<std::size_t>(paths)) {}

  /// The network another process built (bench_paths): its hosts and paths,
  /// to act on; it stays when this object goes.
  PathNetwork(std::string serverSpace, std::string clientSpace, std::vector<Path> paths)
      : lab_(""), server_(std::move(serverSpace)), client_(std::move(clientSpace)), paths_(std::move(paths)) {}

  /// Makes the hosts, the paths, the shaping and the limits; "" or the failure.
  std::string Build() {
    std::string failure;
    server_ = lab_.AddNamespace("srv", failure);
    if (!failure.empty()) return failure;
    client_ = lab_.AddNamespace("cli", failure);
    if (!failure.empty()) return failure;
    // A new namespace starts with the kernel's default, which a host may
    // have made 0 (this build machine's does): both hosts here speak
    // Multipath TCP by choice.
    for (const std::string& space : {server_, client_}) {
      if (failure = testsupport::NetnsLab::SetSysctl(space, "net.mptcp.enabled", "1"); !failure.empty()) return failure;
    }
    const std::vector<std::uint32_t> blocks = lab_.UnusedBlocks(paths_.size());
    if (blocks.size() < paths_.size()) return "too few /30 blocks of 198.18.0.0/15 are unused here";
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      Path& path = paths_[i];
      path.serverAddress = testsupport::IPv4Text(blocks[i] + 1);
      path.clientAddress = testsupport::IPv4Text(blocks[i] + 2);
      if (failure = lab_.AddVeth(server_, client_, path.link); !failure.empty()) return failure;
      failure = Steps({{"-n", server_, "addr", "add", path.serverAddress + "/30", "dev", path.link.leftLink},
                       {"-n", client_, "addr", "add", path.clientAddress + "/30", "dev", path.link.rightLink}});
      if (!failure.empty()) return failure;
      // The data flows from the client: its side of the path is the bottleneck.
      if (failure = Shape(client_, path.link.rightLink, {"rate", rate_, "burst", "20kb", "latency", "50ms"});
          !failure.empty()) {
        return failure;
      }
    }
    const std::string count = std::to_string(paths_.size());
    return Steps({{"-n", server_, "mptcp", "limits", "set", "subflow", count, "add_addr_accepted", count},
                  {"-n", client_, "mptcp", "limits", "set", "subflow", count, "add_addr_accepted", count}});
  }

  /// The receiving host announces path `index`'s address (1 or more: path 0
  /// is the opening one), with its join port, to its Multipath TCP peers
  /// (also to those already connected). As `backup`, the receiving host
  /// asks the sender to send on that path only when no other path works.
  std::string Announce(std::size_t index, bool backup = false) {
    // clang-format off
    std::vector<std::string> command{"-n", server_, "mptcp", "endpoint", "add", paths_.at(index).serverAddress,
                                     "dev", paths_[index].link.leftLink, "signal"};
    // clang-format on
    if (backup) command.push_back("backup");
    command.insert(command.end(), {"port", std::to_string(kJoinPort + static_cast<int>(index) - 1)});
    return lab_.TryIp(command);
  }

  /// Every further path's address, announced.
  std::string AnnounceAll() {
    for (std::size_t i = 1; i < paths_.size(); ++i) {
      if (std::string failure = Announce(i); !failure.empty()) return failure;
    }
    return "";
  }

  /// Takes the sending host's end of `path` down: a failure both hosts see.
  std::string Cut(const Path& path) { return lab_.TryIp({"-n", client_, "link", "set", path.link.rightLink, "down"}); }

  /// `path` stops delivering in both directions while its links stay up:
  /// each end's token bucket becomes one too small to pass any packet.
  std::string Silence(const Path& path) {
    const std::vector<std::string> nothing{"rate", "8bit", "burst", "1", "limit", "1"};
    if (std::string failure = Shape(client_, path.link.rightLink, nothing); !failure.empty()) return failure;
    return Shape(server_, path.link.leftLink, nothing);
  }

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
  const Path& At(std::size_t index) const { return paths_.at(index); }
  const std::vector<Path>& Paths() const { return paths_; }
  const std::string& ServerSpace() const { return server_; }
  const std::string& ClientSpace() const { return client_; }
  testsupport::NetnsLab& Lab() { return lab_; }

 private:
  static std::string FindTc() {
    return testsupport::FindProgram({"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc", "/bin/tc"});
  }

  // `tc -n SPACE qdisc replace dev LINK root tbf TBF...`: the token bucket
  // on the sending side of `link` in `space`; "" or the failure.
  static std::string Shape(const std::string& space, const std::string& link, const std::vector<std::string>& tbf) {
    std::vector<std::string> argv{"tc", "-n", space, "qdisc", "replace", "dev", link, "root", "tbf"};
    argv.insert(argv.end(), tbf.begin(), tbf.end());
    testsupport::Outcome run = testsupport::RunToEnd({.argv = argv, .path = FindTc()}, "", std::chrono::seconds(20));
    if (run.ending.ExitedWith(0)) return "";
    return "tc qdisc replace dev " + link + " ... tbf: " + testsupport::Describe(run.ending) + ": " + run.err;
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
  std::vector<Path> paths_;
};

}  // namespace multipath
