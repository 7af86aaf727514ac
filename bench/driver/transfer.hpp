// One timed transfer through one receiver into one sink.
//
// The receiver is started directly by the driver (so wait4 gives its own CPU
// time and nothing else's) with the sender feeding it over loopback TCP or a
// pipe, and its standard output on /dev/null or a pipe to the drain. The time
// runs from the sender's first write (the stamp it hands back on fd 3) to the
// moment the receiver's exit is seen: receiver start-up and connect retries
// are not in it. With `verify`, the receiver's output goes through a pipe to
// a verifying drain whatever the sink, so every byte is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Sink { TcpToNull, TcpToPipe, StdioToNull };
inline constexpr Sink kAllSinks[] = {Sink::TcpToNull, Sink::TcpToPipe, Sink::StdioToNull};
const char* SinkName(Sink sink);

/// How to start one receiver: in TCP mode the driver appends nothing but
/// builds "<tcpPrefix> P"; in stdin mode it runs `stdio` as it is.
struct ReceiverCommand {
  std::string name;                    // "server" or "reference"
  std::vector<std::string> tcpPrefix;  // e.g. {path, "--enc", "none", "--port"}
  std::vector<std::string> stdio;      // e.g. {path, "--stdio"}
};

struct HelperPrograms {
  std::string sender;
  std::string drain;
};

struct Placement {
  bool ipv6 = false;    // sender connects to ::1 instead of 127.0.0.1
  int receiverCpu = -1; // -1: no pinning
  int helperCpu = -1;   // sender, drain
};

struct TransferResult {
  bool ok = false;
  std::string failure;  // why not ok
  double seconds = 0;
  double cpuSeconds = 0;     // receiver user + system
  long peakResidentKiB = -1; // receiver VmHWM, -1 if never read
};

TransferResult RunTransfer(const ReceiverCommand& receiver, const HelperPrograms& helpers, const Placement& placement,
                           Sink sink, std::uint64_t bytes, bool verify);

}  // namespace bench
