/*
 * Reads leading decimal digits, then turns an optional binary suffix into a left shift, so 8GiB
 * becomes 8 << 30.
 */
#include "size_text.hpp"

#include <charconv>

namespace bench {

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  std::string_view suffix(end, text.data() + text.size() - end);
  if (suffix.ends_with("iB")) suffix.remove_suffix(2);
  int shift = 0;
  if (suffix == "K" || suffix == "k") shift = 10;
  else if (suffix == "M" || suffix == "m") shift = 20;
  else if (suffix == "G" || suffix == "g") shift = 30;
  else if (!suffix.empty()) return std::nullopt;
  // Tested before the shift, which would silently drop high bits: with K, 2^54 is the first count
  // refused.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace bench
