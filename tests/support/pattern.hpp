// The deterministic byte pattern that the tests and the benchmark send and
// check.
//
// Byte i of a stream is PatternByte(i). The pattern repeats every
// kPatternPeriod bytes, a prime, so it never lines up with any power-of-two
// buffer size: a chunk that is dropped, repeated or swapped shifts every byte
// after it and shows up as a mismatch (a dropped or repeated one changes the
// count as well).
//
// PatternBuffer holds one period plus `window` bytes, so the `window` bytes of
// the stream from any offset are one contiguous span of it: a sender writes
// straight from that span and a checker compares against it with memcmp, at
// memory speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

inline constexpr std::size_t kPatternPeriod = 65521;

/// Byte `offset` of the stream.
inline std::byte PatternByte(std::uint64_t offset) {
  // A cheap integer hash of the position within the period: neighbouring
  // bytes differ, and no short run repeats inside a period.
  std::uint32_t x = static_cast<std::uint32_t>(offset % kPatternPeriod) * 2654435761u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<std::byte>(x & 0xFF);
}

class PatternBuffer {
 public:
  explicit PatternBuffer(std::size_t window)
      : window_(window), bytes_(std::make_unique_for_overwrite<std::byte[]>(kPatternPeriod + window)) {
    for (std::size_t i = 0; i < kPatternPeriod + window; ++i) bytes_[i] = PatternByte(i);
  }
  /// The `length` (<= window) stream bytes that start at stream offset `offset`.
  std::span<const std::byte> At(std::uint64_t offset, std::size_t length) const {
    return {bytes_.get() + offset % kPatternPeriod, length};
  }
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
  bool Check(std::span<const std::byte> chunk) {
    while (!chunk.empty()) {
      const std::size_t length = std::min(chunk.size(), expected_.Window());
      std::span<const std::byte> expected = expected_.At(offset_, length);
      if (good_ && std::memcmp(chunk.data(), expected.data(), length) != 0) {
        std::size_t i = 0;
        while (chunk[i] == expected[i]) ++i;
        firstMismatch_ = offset_ + i;
        good_ = false;
      }
      offset_ += length;
      chunk = chunk.subspan(length);
    }
    return good_;
  }
  bool Check(std::string_view chunk) { return Check(std::as_bytes(std::span(chunk.data(), chunk.size()))); }

  std::uint64_t Checked() const { return offset_; }
  std::uint64_t FirstMismatch() const { return firstMismatch_; }
  bool Good() const { return good_; }

 private:
  PatternBuffer expected_;
  std::uint64_t offset_ = 0;
  std::uint64_t firstMismatch_ = 0;
  bool good_ = true;
};

/// `size` bytes of the pattern from stream offset `offset`, as text.
inline std::string PatternText(std::size_t size, std::uint64_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(offset + i));
  return bytes;
}

}  // namespace testsupport
