#include "stream.hpp"

namespace stream {

IoResult CopyBuffer(Writer& destination, Reader& source) {
  // One buffer for the whole copy, left uninitialised: every byte written
  // from it was read into it first.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBufferSize);
  const std::span<std::byte> whole(buffer.get(), kCopyBufferSize);
  std::int64_t total = 0;
  for (;;) {
    IoResult read = source.Read(whole);
    if (read.count > static_cast<std::int64_t>(kCopyBufferSize)) {
      // A reader claiming more than it was given cannot be trusted with the data.
      static const errors::Error invalidRead = errors::Error::New("invalid read result");
      return {total, invalidRead};
    }
    if (read.count > 0) {
      const std::int64_t handed = read.count;
      IoResult written = destination.Write(whole.first(static_cast<std::size_t>(handed)));
      if (written.count < 0 || written.count > handed) {
        written.count = 0;
        if (!written.error) written.error = errors::InvalidWriteResult();
      }
      total += written.count;
      if (written.error) return {total, written.error};
      if (written.count != handed) return {total, errors::ShortWrite()};
    }
    if (read.error) {
      if (read.error.Is(errors::EndOfStream())) return {total, errors::Error()};
      return {total, read.error};
    }
  }
}

IoResult Copy(Writer& destination, Reader& source) {
  if (auto* self = dynamic_cast<WriterTo*>(&source)) return self->WriteTo(destination);
  return CopyBuffer(destination, source);
}

}  // namespace stream
