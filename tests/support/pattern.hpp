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
//
// The repeating pattern cannot say where a wrong byte came from: every piece
// of it recurs a period later. NumberedText is the stream for tests that must
// tell that: each 8-byte word of it is its own offset, mixed so that every
// byte depends on every bit of the offset (no word occurs twice, neighbouring
// words share no bytes by rule, and a run of zeros is no word of it);
// NumberedSource reads a word back to the offset it was sent at.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

namespace numbered {
// A bijection of 64-bit words that spreads every bit of the offset over every
// byte of the word, and its inverse: multiplying by an odd number and folding
// the high half onto the low half can both be undone. The salt, with high
// bits set, makes a word of zeros decode to no offset a stream reaches.
inline constexpr std::uint64_t kSalt = 0xD6E8FEB86659FD93u;
inline constexpr std::uint64_t kFirst = 0x9E3779B97F4A7C15u, kSecond = 0xBF58476D1CE4E5B9u;
constexpr std::uint64_t InverseOf(std::uint64_t odd) {
  std::uint64_t inverse = odd;  // right in 3 bits; each step doubles that
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}
constexpr std::uint64_t Mix(std::uint64_t x) {
  x ^= kSalt;
  x *= kFirst;
  x ^= x >> 32;
  x *= kSecond;
  return x ^ x >> 32;
}
constexpr std::uint64_t Unmix(std::uint64_t x) {
  x ^= x >> 32;
  x *= InverseOf(kSecond);
  x ^= x >> 32;
  return (x * InverseOf(kFirst)) ^ kSalt;
}
static_assert(Unmix(Mix(0x123456789ABCDEF0u)) == 0x123456789ABCDEF0u);
}  // namespace numbered

/// `size` bytes of the numbered stream from its offset 0: the word at offset
/// 8k is Mix(8k), least significant byte first.
inline std::string NumberedText(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t word = 0;
  for (std::size_t offset = 0; offset < size; ++offset) {
    if (offset % 8 == 0) word = numbered::Mix(offset);
    bytes[offset] = static_cast<char>(word >> (8 * (offset % 8)));
  }
  return bytes;
}

/// The offset at which the numbered stream carries the 8 bytes at `word`,
/// if they are one of its words at all.
inline std::optional<std::uint64_t> NumberedSource(const char* word) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(word[i]);
  const std::uint64_t offset = numbered::Unmix(value);
  // Offsets of whole words, below 2^40: anything else is no word of a stream
  // a test sends (a random word passes this with odds of 1 in 2^27).
  if (offset % 8 != 0 || offset >> 40 != 0) return std::nullopt;
  return offset;
}

}  // namespace testsupport
