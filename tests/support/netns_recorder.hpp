// The evidence of a transfer between namespaces: each host's Multipath TCP
// counters (`nstat -az 'MPTcp*'`) when the transfer starts and when it ends,
// and each host's sockets (`ss -tiM`: every TCP subflow and every Multipath
// TCP connection, with details) sampled while it runs. Everything goes into
// an Evidence, so it reaches the disk only when the test fails (or meets a
// known fault). counters-changed.txt states, per host, how the counters that
// tell the sides apart moved: a reset for a corrupt data mapping, checksum
// failures, falls back to plain TCP, duplicate data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "evidence.hpp"
#include "netns.hpp"
#include "process.hpp"

namespace testsupport {

class NamespaceRecorder {
 public:
  /// Records `spaces` into `evidence`, which must outlive this recorder.
  NamespaceRecorder(std::vector<std::string> spaces, Evidence& evidence,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(250))
      : spaces_(std::move(spaces)), evidence_(evidence), interval_(interval) {}
  ~NamespaceRecorder() { Stop(); }
  NamespaceRecorder(const NamespaceRecorder&) = delete;
  NamespaceRecorder& operator=(const NamespaceRecorder&) = delete;

  /// Takes the counters "before" and starts sampling the sockets; a
  /// recording under way ends first, and the new one replaces it.
  void Start() {
    Stop();
    stopping_ = false;
    for (const std::string& space : spaces_) evidence_.Keep(space + ".nstat-before.txt", Counters(space));
    sampler_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      do {
        lock.unlock();
        for (const std::string& space : spaces_) {
          evidence_.Append(space + ".ss.txt", "=== " + Now() + "\n" + RunIn(space, {"ss", "-tiMn"}));
        }
        lock.lock();
      } while (!wake_.wait_for(lock, interval_, [this] { return stopping_; }));
    });
  }

  /// Stops sampling and takes the counters "after"; once only.
  void Stop() {
    if (!sampler_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    sampler_.join();
    std::string changed = "Multipath TCP counters changed during the transfer (after - before):\n";
    for (const std::string& space : spaces_) {
      const std::string after = Counters(space);
      evidence_.Keep(space + ".nstat-after.txt", after);
      changed += Changes(space, evidence_.Held(space + ".nstat-before.txt"), after);
    }
    evidence_.Keep("counters-changed.txt", changed);
  }

  /// The change of each counter that locates a fault, from `before` to
  /// `after` (nstat's text), zeros included: "  SPACE NAME +N" a line.
  static std::string Changes(const std::string& space, const std::string& before, const std::string& after) {
    static const std::regex watched(
        "MPTcpExt(DSSCorruption.*|DataCsumErr|MPFail.x|InfiniteMap.x|.*Fallback.*|DSSNotMatching|DSSNoMatchTCP|"
        "DuplicateData|MPRst.x|MPJoinAckRx|MPJoinPortAckRx)");
    auto parse = [](const std::string& text) {
      std::map<std::string, long long> values;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        long long value = 0;
        if (words >> name >> value) values[name] = value;
      }
      return values;
    };
    const auto first = parse(before), last = parse(after);
    std::string lines;
    for (const auto& [name, value] : last) {
      if (!std::regex_match(name, watched)) continue;
      auto was = first.find(name);
      if (was == first.end()) {
        lines += "  " + space + " " + name + " (no value before)\n";
        continue;
      }
      const long long change = value - was->second;
      lines += "  " + space + " " + name + " " + (change >= 0 ? "+" : "") + std::to_string(change) + "\n";
    }
    return lines;
  }

 private:
  static std::string Counters(const std::string& space) {
    // -s: leave nstat's history file alone; -a: absolute values; -z: zeros too.
    return RunIn(space, {"nstat", "-saz", "MPTcp*"});
  }

  /// What `argv` printed, run inside `space` (a child forked from a thread
  /// that has moved there is born there).
  static std::string RunIn(const std::string& space, const std::vector<std::string>& argv) {
    const std::string path = FindProgram({("/usr/sbin/" + argv[0]).c_str(), ("/sbin/" + argv[0]).c_str(),
                                          ("/usr/bin/" + argv[0]).c_str(), ("/bin/" + argv[0]).c_str()});
    if (path.empty()) return argv[0] + " is not installed\n";
    Outcome run;
    if (!NetnsLab::DoIn(space, [&] { run = RunToEnd({.argv = argv, .path = path}, "", std::chrono::seconds(5)); })) {
      return "cannot enter " + space + "\n";
    }
    return run.out + run.err + (run.ending.ExitedWith(0) ? "" : argv[0] + ": " + Describe(run.ending) + "\n");
  }

  static std::string Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld UTC", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
  }

  std::vector<std::string> spaces_;
  Evidence& evidence_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread sampler_;
};

}  // namespace testsupport
