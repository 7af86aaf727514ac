/*
 * Fills a table with the repeating stream bytes once, then serves and checks stretches of the
 * stream as slices of it.
 */
#include "pattern.hpp"

#include <algorithm>
#include <cstring>

namespace bench {

std::byte PatternByte(std::uint64_t offset) {
  // A cheap integer hash of the position within the period: neighbouring
  // bytes differ, and no short run repeats inside a period.
  std::uint32_t x = static_cast<std::uint32_t>(offset % kPatternPeriod) * 2654435761u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<std::byte>(x & 0xFF);
}

PatternBuffer::PatternBuffer(std::size_t window)
    : window_(window), bytes_(std::make_unique_for_overwrite<std::byte[]>(kPatternPeriod + window)) {
  for (std::size_t i = 0; i < kPatternPeriod + window; ++i) bytes_[i] = PatternByte(i);
}

std::span<const std::byte> PatternBuffer::At(std::uint64_t offset, std::size_t length) const {
  // The start index is at most 65520, so a length up to the window stays inside the array; offset
  // 65521 wraps to 0.
  return {bytes_.get() + offset % kPatternPeriod, length};
}

bool PatternChecker::Check(std::span<const std::byte> chunk) {
  while (!chunk.empty()) {
    const std::size_t length = std::min(chunk.size(), expected_.Window());
    std::span<const std::byte> expected = expected_.At(offset_, length);
    // After the first mismatch comparing stops, but offset_ still advances, so Checked counts
    // later bytes too.
    if (good_ && std::memcmp(chunk.data(), expected.data(), length) != 0) {
      // memcmp found a difference, so this scan ends before length.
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

}  // namespace bench
