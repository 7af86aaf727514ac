// Network namespaces made by a test: hosts of its own joined by veth pairs,
// with addresses from the benchmarking range 198.18.0.0/15 that no interface
// of this machine already uses. Everything a NetnsLab makes is removed when it
// is destroyed, and labs of earlier runs that were killed before they could
// clean up are removed when the next one starts.
//
// Work can run inside a namespace on a thread of its own (a socket made
// there, a sysctl set for that namespace alone, its netstat and link
// counters read).
//
// Making namespaces needs root and iproute2's `ip`; Unavailable() says why a
// test must skip. Every `ip` call is bounded in time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fd.hpp"
#include "spawn.hpp"

namespace testsupport {

/// The path of iproute2's `ip`, or "" when it is not installed.
inline std::string FindIp() { return FindProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}); }

inline std::uint32_t ParseIPv4(const std::string& text) {
  in_addr address{};
  ::inet_pton(AF_INET, text.c_str(), &address);
  return ntohl(address.s_addr);
}

inline std::string IPv4Text(std::uint32_t address) {
  in_addr value{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

/// One veth pair: its two ends, each in its own namespace.
struct VethPair {
  std::string leftSpace, leftLink, rightSpace, rightLink;
};

class NetnsLab {
 public:
  /// Why namespaces cannot be made here, or nothing when they can.
  static std::optional<std::string> Unavailable() {
    if (::geteuid() != 0) return "making network namespaces needs root";
    if (FindIp().empty()) return "ip (iproute2) is not installed";
    Outcome list = RunToEnd({.argv = {"ip", "netns", "list"}, .path = FindIp()}, "", std::chrono::seconds(20));
    if (!list.ending.ExitedWith(0)) return "ip netns is unavailable: " + list.err;
    return std::nullopt;
  }

  /// `tag` (at most 4 characters) names this kind of lab: its namespaces
  /// are "<tag>-<role>-<pid>", its links "<tag><n>x<pid>".
  explicit NetnsLab(std::string tag) : ip_(FindIp()), tag_(std::move(tag)), id_(std::to_string(::getpid())) {
    RemoveLeftovers();
  }

  ~NetnsLab() {
    // Deleting a namespace takes the veth ends in it, and so the pairs.
    for (const std::string& space : spaces_) Ip({"netns", "delete", space});
  }

  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  /// `ip ARGUMENTS...`, bounded; what it printed and how it ended.
  Outcome Ip(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "ip");
    return RunToEnd({.argv = std::move(arguments), .path = ip_}, "", std::chrono::seconds(20));
  }

  /// `ip ARGUMENTS...`; the failure's text, or "" when it succeeded.
  std::string TryIp(const std::vector<std::string>& arguments) const {
    Outcome run = Ip(arguments);
    if (run.ending.ExitedWith(0)) return "";
    std::string command = "ip";
    for (const std::string& argument : arguments) command += " " + argument;
    return command + ": " + (run.ending.timedOut ? "timed out" : "exit " + std::to_string(run.ending.status)) + ": " +
           run.err;
  }

  /// An argument vector that runs `argv` inside `space`, for Launch:
  /// ip netns exec SPACE ARGV...
  std::vector<std::string> In(const std::string& space, const std::vector<std::string>& argv) const {
    std::vector<std::string> wrapped{ip_, "netns", "exec", space};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  /// A new namespace with its loopback up; its name, or "" with `failure` set.
  std::string AddNamespace(const std::string& role, std::string& failure) {
    const std::string space = tag_ + "-" + role + "-" + id_;
    failure = TryIp({"netns", "add", space});
    if (!failure.empty()) return "";
    spaces_.push_back(space);
    failure = TryIp({"-n", space, "link", "set", "lo", "up"});
    return failure.empty() ? space : "";
  }

  /// A veth pair between two namespaces, both ends up and without
  /// addresses; "" on success, else the failure.
  std::string AddVeth(const std::string& leftSpace, const std::string& rightSpace, VethPair& pair) {
    const std::string stem = tag_ + std::to_string(links_++);
    pair = {leftSpace, stem + "a" + id_, rightSpace, stem + "b" + id_};
    if (std::string failure = TryIp({"link", "add", pair.leftLink, "netns", leftSpace, "type", "veth", "peer", "name",
                                     pair.rightLink, "netns", rightSpace});
        !failure.empty()) {
      return failure;
    }
    if (std::string failure = TryIp({"-n", leftSpace, "link", "set", pair.leftLink, "up"}); !failure.empty()) {
      return failure;
    }
    return TryIp({"-n", rightSpace, "link", "set", pair.rightLink, "up"});
  }

  /// `count` distinct /30 blocks of 198.18.0.0/15 that overlap no network
  /// of this machine's own interfaces (.1 and .2 of each are the hosts);
  /// fewer when the range runs out.
  std::vector<std::uint32_t> UnusedBlocks(std::size_t count) const {
    Outcome addresses = Ip({"-o", "-4", "addr", "show"});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // network, mask
    std::istringstream words(addresses.out);
    for (std::string word; words >> word;) {
      if (word != "inet" || !(words >> word)) continue;
      const std::size_t slash = word.find('/');
      const int length = slash == std::string::npos ? 32 : std::atoi(word.c_str() + slash + 1);
      const std::uint32_t mask = length == 0 ? 0 : ~0u << (32 - length);
      taken.emplace_back(ParseIPv4(word.substr(0, slash)) & mask, mask);
    }
    std::vector<std::uint32_t> blocks;
    const std::uint32_t first = ParseIPv4("198.18.0.0"), last = ParseIPv4("198.19.255.252");
    for (std::uint32_t block = first; block <= last && blocks.size() < count; block += 4) {
      bool clash = false;
      for (const auto& [network, mask] : taken) {
        const std::uint32_t wider = mask & ~3u;  // the coarser of the two masks
        clash = clash || (block & wider) == (network & wider);
      }
      if (!clash) blocks.push_back(block);
    }
    return blocks;
  }

  /// A socket made inside `space`: a socket belongs to the namespace it was
  /// made in, whichever thread uses it later. A thread of its own moves
  /// there so the caller's thread stays where it is. -1 on failure.
  static int SocketIn(const std::string& space, int family, int protocol = 0) {
    int fd = -1;
    DoIn(space, [&] { fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, protocol); });
    return fd;
  }

  /// Runs `work` on a thread of its own that has moved into `space`;
  /// false (and `work` not run) when the namespace could not be entered.
  static bool DoIn(const std::string& space, const std::function<void()>& work) {
    bool entered = false;
    std::thread([&] {
      int handle = ::open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
      if (handle < 0) return;
      entered = ::setns(handle, CLONE_NEWNET) == 0;
      ::close(handle);
      if (entered) work();
    }).join();
    return entered;
  }

  /// Sets the network sysctl `key` (dotted, e.g. "net.mptcp.enabled") of
  /// `space` alone; "" on success, else the failure.
  static std::string SetSysctl(const std::string& space, const std::string& key, const std::string& value) {
    std::string path = "/proc/sys/" + key;
    std::replace(path.begin() + 10, path.end(), '.', '/');
    std::string failure = "cannot enter " + space;
    DoIn(space, [&] {
      // Opened from inside: /proc/sys/net shows the opener's namespace.
      Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      failure = file && WriteAll(file.Get(), value) ? "" : path + ": " + std::strerror(errno);
    });
    return failure;
  }

  /// The counters of /proc/net/netstat in `space` ("TcpExt..." and
  /// "MPTcpExt..." names, e.g. "MPTcpExtMPJoinSynRx"); empty on failure.
  static std::map<std::string, std::uint64_t> NetstatCounters(const std::string& space) {
    std::map<std::string, std::uint64_t> counters;
    // Pairs of lines: "Group: name name ..." then "Group: value value ...".
    std::istringstream lines(ReadIn(space, "netstat"));
    for (std::string names, values; std::getline(lines, names) && std::getline(lines, values);) {
      std::istringstream nameWords(names), valueWords(values);
      std::string group, name;
      nameWords >> group;
      valueWords >> group;
      group.pop_back();  // the colon
      for (std::uint64_t value; nameWords >> name && valueWords >> value;) counters[group + name] = value;
    }
    return counters;
  }

  /// How many bytes `link` in `space` has sent, or nothing when it is not there.
  static std::optional<std::uint64_t> SentBytes(const std::string& space, const std::string& link) {
    // /proc/net/dev: "name: 8 receive counters, then bytes sent, ...".
    std::istringstream lines(ReadIn(space, "dev"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream words(line.substr(0, colon));
      std::string name;
      words >> name;
      if (name != link) continue;
      std::istringstream fields(line.substr(colon + 1));
      std::uint64_t value = 0;
      for (int field = 0; field < 9 && fields >> value; ++field) {
        if (field == 8) return value;
      }
    }
    return std::nullopt;
  }

 private:
  // Namespaces of this tag whose process is gone: killed before cleaning up.
  void RemoveLeftovers() const {
    std::istringstream lines(Ip({"netns", "list"}).out);
    const std::string prefix = tag_ + "-";
    for (std::string line; std::getline(lines, line);) {
      const std::string name = line.substr(0, line.find(' '));
      if (name.rfind(prefix, 0) != 0) continue;
      const pid_t owner = static_cast<pid_t>(std::atoi(name.substr(name.rfind('-') + 1).c_str()));
      if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
      Ip({"netns", "delete", name});
    }
  }

  // The file /proc/net/NAME as `space` sees it; "" on failure.
  static std::string ReadIn(const std::string& space, const std::string& name) {
    std::string contents;
    DoIn(space, [&] {
      // thread-self: /proc/self/net would show the namespace of the
      // process's main thread, not this one's.
      Fd file(::open(("/proc/thread-self/net/" + name).c_str(), O_RDONLY | O_CLOEXEC));
      if (file) contents = ReadUpTo(file.Get(), std::string::npos);  // to its end
    });
    return contents;
  }

  std::string ip_;
  std::string tag_;
  std::string id_;
  std::vector<std::string> spaces_;
  int links_ = 0;
};

}  // namespace testsupport
