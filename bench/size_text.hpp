// Byte counts as people type them: "4096", "256K", "256M", "2G", "8GiB".
// Suffixes are binary (K = 1024). Shared by the sender, the drain and the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

/// The count, or nothing for text that is not a count or overflows.
std::optional<std::uint64_t> ParseSize(std::string_view text);

/// "2 GiB", "256 MiB", "1.5 KiB" or "17 B": the largest unit the count fills.
std::string FormatSize(std::uint64_t bytes);

}  // namespace bench
