// The one-shot receiver and the servers that feed it.
//
// A Receiver is handed one source stream, binds itself to standard output at
// serve time, copies every byte of the source there in chunks of at most
// 32768 bytes, and afterwards closes what it owns exactly once. The servers
// build one receiver per run, over one accepted TCP connection or over
// standard input, and return an error value (absent on success) for the
// caller to print; nothing here prints except a failure contained by Close.
//
// Standard input and output are only ever held through a stdioRWC, whose
// close does nothing, so no path here can close them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "errors.hpp"
#include "stream.hpp"

namespace kavrel {

using errors::Error;
using stream::Reader;
using stream::Stream;
using stream::Writer;

class Receiver;

/// What a wait step yields: the stream to copy from (may be absent) and an error.
struct WaitResult {
  std::shared_ptr<Stream> stream;
  Error error;
};
using WaitStep = std::function<WaitResult()>;

/// Where a receiver's source waits until the receiver is built.
///
/// Contract: RWC hands out the source stream, or an absent one; it does not
/// fail, block or check anything, and it may be called more than once.
/// NewReceiver calls it exactly once and from then on the receiver owns
/// (and closes) what it returned.
class OnWaitReceiverBuffer {
 public:
  virtual ~OnWaitReceiverBuffer() = default;
  virtual std::shared_ptr<Stream> RWC() = 0;
};

/// Decides at serve time which stream a receiver reads and where it writes.
///
/// Contract, as Receiver::OnBindSystemIO relies on it:
/// - LinkTo(r) links both sides of `r` and returns what linking its output
///   returned; once it has returned, r.wait is this binding's wait step,
///   even when it failed.
/// - LinkWait(r) replaces r.wait with a step that yields the stream to read
///   (or an error) at the moment it runs. It never fails.
/// - LinkOutput(r) makes the binding's output r.output, or fails and leaves
///   r.output alone.
/// - Close releases what the binding holds. It may run whether or not
///   LinkTo ever ran or succeeded, and it is the receiver's Close that calls it.
/// - RWC is the binding's output (possibly absent).
/// None of them may throw except Close; a throwing Close is contained by the
/// receiver's Close.
class ReceiverSystemBinding {
 public:
  virtual ~ReceiverSystemBinding() = default;
  virtual Error Close() = 0;
  virtual Error LinkOutput(Receiver& receiver) = 0;
  virtual Error LinkTo(Receiver& receiver) = 0;
  virtual Error LinkWait(Receiver& receiver) = 0;
  virtual std::shared_ptr<Stream> RWC() = 0;
};

/// A reader and a writer presented as one Stream whose close does nothing:
/// the way to hold the process's standard streams without ever closing them.
/// Reading one that has no Reader reports unexpected end of stream.
class stdioRWC final : public Stream {
 public:
  stdioRWC(std::shared_ptr<stream::Reader> reader, std::shared_ptr<stream::Writer> writer)
      : Reader(std::move(reader)), Writer(std::move(writer)) {}
  Error Close() override { return Error(); }
  stream::IoResult Read(std::span<std::byte> buffer) override;
  stream::IoResult Write(std::span<const std::byte> data) override;

  std::shared_ptr<stream::Reader> Reader;  // may be absent
  std::shared_ptr<stream::Writer> Writer;
};

/// The source buffer: hands out its stream, unchecked.
class ReceiverBuffer final : public OnWaitReceiverBuffer {
 public:
  explicit ReceiverBuffer(std::shared_ptr<Stream> stream) : stream(std::move(stream)) {}
  std::shared_ptr<Stream> RWC() override { return stream; }

  std::shared_ptr<Stream> stream;  // may be absent
};

/// The binding to standard output; its output is the receiver's own
/// standard-output adapter.
class ReceiverStdoutBinder final : public ReceiverSystemBinding {
 public:
  explicit ReceiverStdoutBinder(std::shared_ptr<Stream> output) : output(std::move(output)) {}
  /// Closes output when present.
  Error Close() override;
  /// Installs output into the receiver; unexpected end of stream when absent.
  Error LinkOutput(Receiver& receiver) override;
  /// LinkWait, then LinkOutput; returns what LinkOutput returned.
  Error LinkTo(Receiver& receiver) override;
  /// Installs a wait step that yields the receiver's inbound stream at the
  /// time it runs, or unexpected end of stream when there is none. Never fails.
  Error LinkWait(Receiver& receiver) override;
  std::shared_ptr<Stream> RWC() override { return output; }

  std::shared_ptr<Stream> output;  // may be absent
};

/// The one-shot receiver. Build it with NewReceiver, Serve it at most once,
/// and Close it on every way out. Used from one thread, except that Close
/// may be called concurrently.
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  /// Installs and links the binding, then runs the wait step. Returns the
  /// error (and an absent stream) on failure, else no error and the stream
  /// to read. The binding is stored first, so Close closes it whatever happens.
  std::pair<Error, std::shared_ptr<Stream>> OnBindSystemIO(std::shared_ptr<ReceiverSystemBinding> binding);

  /// Binds to standard output and copies the inbound stream there. Absent
  /// when the source ended normally; otherwise the error that stopped it.
  Error Serve();

  /// Closes binding, output and inbound, in that order, once. Errors of the
  /// individual closes are dropped; a failure thrown by one of them skips the
  /// rest and is reported as "receiver close recovered: <text>" on standard
  /// error. Concurrent callers wait for the first to finish.
  void Close() noexcept;

  std::shared_ptr<Stream> inbound;                 // the source; owned and closed here
  std::shared_ptr<Stream> output;                  // destination of the copy
  std::shared_ptr<ReceiverSystemBinding> binding;  // absent until bound
  WaitStep wait;                                   // yields the stream Serve copies from

 private:
  friend std::unique_ptr<Receiver> NewReceiver(OnWaitReceiverBuffer& buffer);
  Receiver(std::shared_ptr<Stream> inbound, std::shared_ptr<Stream> output, WaitStep wait)
      : inbound(std::move(inbound)), output(std::move(output)), wait(std::move(wait)) {}

  // Spent the moment the close sequence is entered, even if it then throws;
  // the mutex makes late callers wait for the sequence to finish.
  struct OnceGuard {
    std::mutex mutex;
    bool spent = false;
  } closeOnce;
};

std::shared_ptr<ReceiverBuffer> NewReceiverBuffer(std::shared_ptr<Stream> stream);
std::shared_ptr<ReceiverStdoutBinder> NewReceiverStdoutBinder(std::shared_ptr<Stream> output);
/// Takes the buffer's stream once as inbound; output is a new standard-output
/// adapter. Never fails.
std::unique_ptr<Receiver> NewReceiver(OnWaitReceiverBuffer& buffer);

/// The acknowledgement of raw, unencrypted transport. "none" is the only mode.
using EncryptionMode = std::string;

/// The refusal text for every mode but "none".
inline constexpr std::string_view kNoEncryptionMessage =
    "current version has no available transport encryption; pass --enc none to acknowledge raw TCP";

/// "none", byte for byte, is accepted; anything else gives the empty mode and
/// the refusal error.
std::pair<EncryptionMode, Error> ParseEncryptionMode(std::string_view text);

/// Serves one TCP connection on 0.0.0.0 and port; refuses any mode but "none"
/// ("unsupported encryption mode: <mode>") without opening a socket.
Error RunTCPServerOnPort(std::uint16_t port, const EncryptionMode& mode);
/// Listens on addr, serves one connection to its end, closes it.
Error RunPlainTCPServer(std::string_view address);
/// Listens on addr, accepts one connection, closes the listener at once, and
/// returns a receiver over the connection, or the listen or accept error.
std::expected<std::unique_ptr<Receiver>, Error> NewPlainTCPReceiver(std::string_view address);
/// Copies standard input to standard output through a receiver.
Error RunServerStdio();

/// What runs once the source is held and nothing more will be opened: right
/// after the accept (the listener already closed), and before the stdio copy
/// starts, given the descriptor the copy reads. The program confines itself
/// there; unset, as in the in-process tests, nothing runs.
using SourceHeldHook = void (*)(int sourceDescriptor);
void OnSourceHeld(SourceHeldHook hook);

}  // namespace kavrel
