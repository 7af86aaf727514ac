// Checks ParseUint16 against a second, independently written reading of the
// number rules, and traps on any disagreement in status or value.
//
// The model works in whole passes instead of one left-to-right loop: find how
// far the digits run, total them with capped 64-bit arithmetic, then judge the
// underscores by splitting on them. It leans on one fact of the rules: a
// running total never shrinks as digits are appended, so "passed 65535 at
// some point while reading" is the same as "the total of the read part is
// above 65535".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert.hpp"

namespace {

using flags::ConversionStatus;

int DigitIn(char character, int base) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  char lower = (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
  std::size_t position = kDigits.find(lower);
  if (position == std::string_view::npos || static_cast<int>(position) >= base) return -1;
  return static_cast<int>(position);
}

// Every group of digits between underscores must be non-empty. After a
// two-character prefix one leading underscore is allowed; the octal leading
// "0" is a digit and stays in the first group.
bool GroupsAreWhole(std::string_view grouped, bool afterPrefix) {
  if (afterPrefix && grouped.starts_with('_')) grouped.remove_prefix(1);
  for (;;) {
    std::size_t underscore = grouped.find('_');
    if (grouped.substr(0, underscore).empty()) return false;
    if (underscore == std::string_view::npos) return true;
    grouped.remove_prefix(underscore + 1);
  }
}

flags::Conversion<std::uint16_t> Model(std::string_view text) {
  if (text.empty()) return {ConversionStatus::InvalidSyntax, 0};

  int base = 10;
  bool twoCharacterPrefix = false;
  std::string_view body = text;
  if (text.size() >= 3 && text[0] == '0' && std::string_view("xXoObB").find(text[1]) != std::string_view::npos) {
    base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
    twoCharacterPrefix = true;
    body = text.substr(2);
  } else if (text[0] == '0') {
    base = 8;
    // The "0" is kept: as a digit it adds nothing to the total.
  }

  std::size_t readable = 0;
  while (readable < body.size() && (body[readable] == '_' || DigitIn(body[readable], base) >= 0)) ++readable;

  std::uint64_t total = 0;
  for (char character : body.substr(0, readable)) {
    if (character == '_') continue;
    total = total * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(DigitIn(character, base));
    if (total > (std::uint64_t{1} << 40)) total = std::uint64_t{1} << 40;  // stays far from wrapping
  }
  if (total > 65535) return {ConversionStatus::OutOfRange, 0};
  if (readable < body.size()) return {ConversionStatus::InvalidSyntax, 0};
  if (!GroupsAreWhole(body, twoCharacterPrefix)) return {ConversionStatus::InvalidSyntax, 0};
  return {ConversionStatus::Ok, static_cast<std::uint16_t>(total)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  flags::Conversion<std::uint16_t> got = flags::ParseUint16(text);
  if (!(got == Model(text))) __builtin_trap();
  // An accepted number reads back the same from its plain decimal form.
  if (got.status == ConversionStatus::Ok && !(flags::ParseUint16(std::to_string(got.value)) == got)) {
    __builtin_trap();
  }
  return 0;
}
