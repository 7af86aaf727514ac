/*
 * Wires sender, receiver and optional drain together with pipes, waits for them under one
 * deadline, then turns the receiver's exit record and the sender's stamp into figures. Processes
 * start from the far end backwards, drain first and sender last. After each spawn the driver drops
 * its own copies of the pipe ends it handed over, because end of file and broken pipes depend on
 * no stray copy staying open.
 */
#include "transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "child_process.hpp"
#include "loopback.hpp"
#include "monotonic_clock.hpp"

namespace bench {
namespace {

// Generous: a receiver slower than 32 MiB/s is broken, not slow.
std::int64_t DeadlineFor(std::uint64_t bytes) {
  // A shift by 25 divides by 32 MiB: 1 GiB gives 30 + 32 = 62 seconds.
  const std::int64_t seconds = 30 + static_cast<std::int64_t>(bytes >> 25);
  return MonotonicNanoseconds() + seconds * 1'000'000'000;
}

// A pipe whose ends close themselves: early returns must not leak them.
struct Pipe {
  // -1 means closed or never opened. Closing resets to -1, so the destructor cannot close a
  // descriptor number that has since been reused.
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps unrelated pipe ends out of the children, where they would hold back end
    // of file.
    if (::pipe2(ends, O_CLOEXEC) == 0) read = ends[0], write = ends[1];
  }
  ~Pipe() { CloseRead(), CloseWrite(); }
  bool Open() const { return read >= 0; }
  void CloseRead() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void CloseWrite() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
};

// The first line of the sender's timing pipe: its start stamp.
std::optional<std::int64_t> ReadStamp(int fd) {
  // One byte is kept for the terminator. Reading goes on until end of file or 63 characters, so
  // the caller must close its write end first.
  char text[64];
  std::size_t length = 0;
  for (;;) {
    ssize_t got = ::read(fd, text + length, sizeof text - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
    if (length == sizeof text - 1) break;
  }
  if (length == 0) return std::nullopt;
  text[length] = '\0';
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

const char* SinkName(Sink sink) {
  switch (sink) {
    case Sink::TcpToNull: return "tcp -> /dev/null";
    case Sink::TcpToPipe: return "tcp -> pipe -> drain";
    case Sink::StdioToNull: return "--stdio pipe -> /dev/null";
  }
  return "?";
}

TransferResult RunTransfer(const ReceiverCommand& receiver, const HelperPrograms& helpers, const Placement& placement,
                           Sink sink, std::uint64_t bytes, bool verify) {
  TransferResult result;
  const bool tcp = sink != Sink::StdioToNull;
  // Verification needs the bytes, so it forces a drain even for the /dev/null sinks.
  const bool drained = verify || sink == Sink::TcpToPipe;
  Pipe timing, input, output;
  if (!timing.Open() || !input.Open() || !output.Open()) {
    result.failure = "pipe failed";
    return result;
  }

  SpawnPlan drainPlan{{helpers.drain, "--expect", std::to_string(bytes)}, output.read, -1, -1, placement.helperCpu};
  if (verify) drainPlan.arguments.push_back("--verify");
  std::optional<ChildProcess> drain = drained ? ChildProcess::Spawn(drainPlan) : std::nullopt;
  if (drained && !drain) return result.failure = "could not start the drain", result;
  // With this copy gone, a drain that dies breaks the receiver's pipe instead of leaving it
  // blocked on a full one.
  output.CloseRead();

  SpawnPlan receiverPlan;
  std::vector<std::string> senderArguments{helpers.sender, "--bytes", std::to_string(bytes), "--timing-fd", "3"};
  if (tcp) {
    const std::optional<std::uint16_t> port = PickFreePort();
    if (!port) return result.failure = "no free port", result;
    receiverPlan.arguments = receiver.tcpPrefix;
    receiverPlan.arguments.push_back(std::to_string(*port));
    senderArguments.insert(senderArguments.end(), {"--connect", LoopbackEndpoint(placement.ipv6, *port)});
  } else {
    receiverPlan.arguments = receiver.stdio;
    receiverPlan.standardInput = input.read;
    senderArguments.push_back("--stdout");
  }
  receiverPlan.standardOutput = drained ? output.write : -1;
  receiverPlan.cpu = placement.receiverCpu;
  std::optional<ChildProcess> receiverProcess = ChildProcess::Spawn(receiverPlan);
  if (!receiverProcess) return result.failure = "could not start " + receiver.name, result;
  input.CloseRead();
  // Now the receiver's exit alone ends the drain's input.
  output.CloseWrite();

  SpawnPlan senderPlan{senderArguments, -1, tcp ? -1 : input.write, timing.write, placement.helperCpu};
  std::optional<ChildProcess> sender = ChildProcess::Spawn(senderPlan);
  if (!sender) return result.failure = "could not start the sender", result;
  // In stdin mode the receiver sees end of input only when every write end is closed, this one
  // included.
  input.CloseWrite();
  timing.CloseWrite();

  std::vector<ChildProcess*> all{&*receiverProcess, &*sender};
  if (drain) all.push_back(&*drain);
  const bool inTime = ChildProcess::WaitAll(all, &*receiverProcess, DeadlineFor(bytes));
  // Read after the wait: the short stamp sits in the pipe's buffer meanwhile.
  const std::optional<std::int64_t> start = ReadStamp(timing.read);

  if (!inTime) return result.failure = "timed out", result;
  // The receiver is checked before its helpers, since its failure can make them fail too.
  if (!receiverProcess->Succeeded()) return result.failure = receiver.name + ": " + receiverProcess->Describe(), result;
  if (!sender->Succeeded()) return result.failure = "sender: " + sender->Describe(), result;
  if (drain && !drain->Succeeded()) {
    return result.failure = std::string(verify ? "verification" : "drain") + " failed: " + drain->Describe(), result;
  }
  if (!start) return result.failure = "the sender gave no start time", result;

  const ChildOutcome& outcome = receiverProcess->Outcome();
  result.ok = true;
  // Both stamps must come from the same monotonic clock to be subtracted across processes.
  result.seconds = static_cast<double>(outcome.exitNanoseconds - *start) / 1e9;
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  result.cpuSeconds = seconds(outcome.usage.ru_utime) + seconds(outcome.usage.ru_stime);
  result.peakResidentKiB = outcome.peakResidentKiB;
  return result;
}

}  // namespace bench
