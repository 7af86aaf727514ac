// The deterministic byte pattern the benchmark sends and checks.
//
// Byte i of a stream is PatternByte(i). The pattern repeats every
// kPatternPeriod bytes, a prime, so it never lines up with any power-of-two
// buffer size: a chunk that is dropped, repeated or swapped shifts every byte
// after it and shows up as a mismatch.
//
// PatternBuffer holds one period plus `window` bytes, so the `window` bytes of
// the stream from any offset are one contiguous span of it: the sender writes
// straight from that span and the drain compares against it with memcmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bench {

inline constexpr std::size_t kPatternPeriod = 65521;

/// Byte `offset` of the stream.
std::byte PatternByte(std::uint64_t offset);

class PatternBuffer {
 public:
  explicit PatternBuffer(std::size_t window);
  /// The `length` (<= window) stream bytes that start at stream offset `offset`.
  std::span<const std::byte> At(std::uint64_t offset, std::size_t length) const;
  std::size_t Window() const { return window_; }

 private:
  std::size_t window_;
  std::unique_ptr<std::byte[]> bytes_;
};

/// Compares a stream, chunk by chunk, with the pattern.
class PatternChecker {
 public:
  explicit PatternChecker(std::size_t largestChunk) : expected_(largestChunk) {}
  /// False once any byte so far differed; `FirstMismatch` then says where.
  bool Check(std::span<const std::byte> chunk);
  std::uint64_t Checked() const { return offset_; }
  std::uint64_t FirstMismatch() const { return firstMismatch_; }
  bool Good() const { return good_; }

 private:
  PatternBuffer expected_;
  std::uint64_t offset_ = 0;
  std::uint64_t firstMismatch_ = 0;
  bool good_ = true;
};

}  // namespace bench
