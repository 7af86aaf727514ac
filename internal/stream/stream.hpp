// Byte streams and the chunked copy between them.
//
// A Stream has three operations, close, read and write; its halves, Reader
// and Writer, are used on their own as well. Streams are held by shared
// reference and a reference may be null ("absent").
//
// Read fills up to buffer.size() bytes and reports end of stream as the
// distinguished errors::EndOfStream() value, possibly together with a final
// count of bytes. Write writes the caller's bytes and returns how many it
// took; a well-behaved writer returns a count below the size only with an
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "errors.hpp"

namespace stream {

/// A signed byte count and an error, side by side.
struct IoResult {
  std::int64_t count = 0;
  errors::Error error;
};

/// The read half of a stream.
///
/// Contract: Read puts at most buffer.size() bytes at the start of buffer
/// and returns their count (0 to buffer.size()) with an error, either of
/// which may be empty. Bytes that come with an error are valid and must be
/// used before the error is looked at. The end of the source is the
/// distinguished errors::EndOfStream() value, compared by identity. A count
/// of 0 with no error means "nothing yet", not the end. A count above
/// buffer.size() is a broken reader (the copy refuses it).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual IoResult Read(std::span<std::byte> buffer) = 0;
};

/// The write half of a stream.
///
/// Contract: Write takes all of data or says why not: a count below
/// data.size() comes with an error (else the copy reports "short write"),
/// and a count below 0 or above data.size() is a broken writer ("invalid
/// write result"). It keeps no bytes back for later: when it returns, what
/// it counted has gone on.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual IoResult Write(std::span<const std::byte> data) = 0;
};

class Stream : public Reader, public Writer {
 public:
  virtual errors::Error Close() = 0;
};

/// A source that knows how to move its own bytes into a writer (a network
/// connection does, to give its failures their address context).
/// Returns the bytes written and an absent error when the source ended.
class WriterTo {
 public:
  virtual ~WriterTo() = default;
  virtual IoResult WriteTo(Writer& destination) = 0;
};

/// Size of the one buffer a copy allocates.
inline constexpr std::size_t kCopyBufferSize = 32768;

/// Copies source to destination until the source reports end of stream
/// (then the error is absent) or a failure (returned unchanged). Each chunk
/// of up to kCopyBufferSize bytes is written in one write before the next
/// read. A write that reports a count outside [0, n] yields its own error or
/// "invalid write result"; a short count without an error yields "short
/// write". The count is the number of bytes written.
IoResult CopyBuffer(Writer& destination, Reader& source);

/// CopyBuffer, unless the source is a WriterTo: then the source runs the transfer.
IoResult Copy(Writer& destination, Reader& source);

}  // namespace stream
