// Byte counts as people type them: "4096", "256K", "256M", "2G", "8GiB".
// Suffixes are binary (K = 1024). Shared by the sender and the drain.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bench {

/// The count, or nothing for text that is not a count or overflows.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace bench
