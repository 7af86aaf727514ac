#include "kavrel.hpp"

#include <unistd.h>

#include <exception>
#include <string>

#include "sockets.hpp"
#include "stdio.hpp"

namespace kavrel {
namespace {
SourceHeldHook sourceHeld = nullptr;
}  // namespace

void OnSourceHeld(SourceHeldHook hook) { sourceHeld = hook; }

stream::IoResult stdioRWC::Read(std::span<std::byte> buffer) {
  if (!Reader) return {0, errors::UnexpectedEndOfStream()};
  return Reader->Read(buffer);
}

stream::IoResult stdioRWC::Write(std::span<const std::byte> data) { return Writer->Write(data); }

std::shared_ptr<ReceiverBuffer> NewReceiverBuffer(std::shared_ptr<Stream> stream) {
  return std::make_shared<ReceiverBuffer>(std::move(stream));
}

std::shared_ptr<ReceiverStdoutBinder> NewReceiverStdoutBinder(std::shared_ptr<Stream> output) {
  return std::make_shared<ReceiverStdoutBinder>(std::move(output));
}

std::unique_ptr<Receiver> NewReceiver(OnWaitReceiverBuffer& buffer) {
  std::shared_ptr<Stream> captured = buffer.RWC();
  auto standardOutput = std::make_shared<stdioRWC>(nullptr, stdio::Stdout());
  // The construction-time step keeps its own reference to the captured
  // stream, not to the receiver.
  WaitStep wait = [captured] { return WaitResult{captured, Error()}; };
  return std::unique_ptr<Receiver>(new Receiver(captured, std::move(standardOutput), std::move(wait)));
}

Error ReceiverStdoutBinder::Close() {
  if (output) return output->Close();
  return Error();
}

Error ReceiverStdoutBinder::LinkWait(Receiver& receiver) {
  // The step is held by the receiver it points at, so it must not own it.
  Receiver* self = &receiver;
  receiver.wait = [self] {
    if (!self->inbound) return WaitResult{nullptr, errors::UnexpectedEndOfStream()};
    return WaitResult{self->inbound, Error()};
  };
  return Error();
}

Error ReceiverStdoutBinder::LinkOutput(Receiver& receiver) {
  if (!output) return errors::UnexpectedEndOfStream();
  receiver.output = output;
  return Error();
}

Error ReceiverStdoutBinder::LinkTo(Receiver& receiver) {
  (void)LinkWait(receiver);
  return LinkOutput(receiver);
}

std::pair<Error, std::shared_ptr<Stream>> Receiver::OnBindSystemIO(std::shared_ptr<ReceiverSystemBinding> newBinding) {
  binding = std::move(newBinding);
  if (Error linked = binding->LinkTo(*this)) return {linked, nullptr};
  WaitResult waited = wait();
  if (waited.error) return {waited.error, nullptr};
  return {Error(), waited.stream};
}

Error Receiver::Serve() {
  auto [bindError, outbound] = OnBindSystemIO(NewReceiverStdoutBinder(output));
  if (bindError) return bindError;
  return stream::Copy(*output, *outbound).error;
}

void Receiver::Close() noexcept {
  try {
    std::lock_guard lock(closeOnce.mutex);
    if (closeOnce.spent) return;
    closeOnce.spent = true;
    if (binding) (void)binding->Close();
    if (output) (void)output->Close();
    if (inbound) (void)inbound->Close();
  } catch (const std::exception& failure) {
    stdio::WriteStderr(std::string("receiver close recovered: ") + failure.what() + "\n");
  } catch (...) {
    stdio::WriteStderr("receiver close recovered: unknown failure\n");
  }
}

std::pair<EncryptionMode, Error> ParseEncryptionMode(std::string_view text) {
  if (text == "none") return {EncryptionMode(text), Error()};
  static const Error refused = Error::New(std::string(kNoEncryptionMessage));
  return {EncryptionMode(), refused};
}

Error RunTCPServerOnPort(std::uint16_t port, const EncryptionMode& mode) {
  const std::string address = "0.0.0.0:" + std::to_string(port);
  // The front end has already refused every mode but "none". The check is
  // made again here because this is the last step before a socket exists:
  // no caller, present or future, can open one without the acknowledgement.
  if (mode != "none") return Error::New("unsupported encryption mode: " + mode);
  return RunPlainTCPServer(address);
}

std::expected<std::unique_ptr<Receiver>, Error> NewPlainTCPReceiver(std::string_view address) {
  auto listener = sockets::ListenTCP(address);
  if (!listener) return std::unexpected(listener.error());
  auto connection = listener->Accept();
  // The listening socket goes at once, whatever the accept gave: no second
  // peer can queue up behind the first.
  (void)listener->Close();
  if (!connection) return std::unexpected(connection.error());
  if (sourceHeld) sourceHeld((*connection)->Descriptor());
  auto buffer = NewReceiverBuffer(std::move(*connection));
  return NewReceiver(*buffer);
}

namespace {

// Serves a receiver and closes it before the result leaves; the end of the
// source is success.
Error ServeAndClose(Receiver& receiver) {
  struct CloseOnExit {
    Receiver& receiver;
    ~CloseOnExit() { receiver.Close(); }
  } closeOnExit{receiver};
  Error served = receiver.Serve();
  if (served.Is(errors::EndOfStream())) return Error();
  return served;
}

}  // namespace

Error RunPlainTCPServer(std::string_view address) {
  auto receiver = NewPlainTCPReceiver(address);
  if (!receiver) return receiver.error();
  return ServeAndClose(**receiver);
}

Error RunServerStdio() {
  if (sourceHeld) sourceHeld(STDIN_FILENO);
  auto source = std::make_shared<stdioRWC>(stdio::Stdin(), stdio::Stdout());
  auto buffer = NewReceiverBuffer(std::move(source));
  std::unique_ptr<Receiver> receiver = NewReceiver(*buffer);
  return ServeAndClose(*receiver);
}

}  // namespace kavrel
