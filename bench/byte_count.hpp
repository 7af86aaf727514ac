// A byte count as bench/run passes it: plain decimal digits, nothing else
// (the script turns "256K" and "2G" into digits itself). Shared by the
// sender and the drain.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bench {

/// The count, or nothing for text that is not all digits or overflows.
inline std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || text.empty() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace bench
