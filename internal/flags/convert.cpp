#include "convert.hpp"

#include <optional>

#include "quote.hpp"

namespace flags {
namespace {

constexpr std::uint32_t kUint16Max = 0xFFFF;

// 36 for anything that is no digit in any base up to 36, so a single
// "digit < base" test refuses both foreign characters and too-large digits.
unsigned DigitValue(char character) {
  if (character >= '0' && character <= '9') return static_cast<unsigned>(character - '0');
  if (character >= 'a' && character <= 'z') return static_cast<unsigned>(character - 'a') + 10;
  if (character >= 'A' && character <= 'Z') return static_cast<unsigned>(character - 'A') + 10;
  return 36;
}

std::optional<unsigned> PrefixBase(char marker) {
  switch (marker) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return std::nullopt;
  }
}

// Called only after every non-underscore character was accepted as a digit.
// A two-character prefix counts as a digit here, so "0x_1" passes; the lone
// leading "0" of an octal number is a digit anyway.
bool UnderscoresWellPlaced(std::string_view text, std::size_t prefixLength) {
  enum class Last { Nothing, Digit, Underscore };
  Last last = prefixLength > 0 ? Last::Digit : Last::Nothing;
  for (char character : text.substr(prefixLength)) {
    if (character == '_') {
      if (last != Last::Digit) return false;
      last = Last::Underscore;
    } else {
      last = Last::Digit;
    }
  }
  return last == Last::Digit;
}

}  // namespace

Conversion<std::uint16_t> ParseUint16(std::string_view text) {
  if (text.empty()) return {ConversionStatus::InvalidSyntax, 0};

  unsigned base = 10;
  std::size_t prefixLength = 0;
  std::string_view digits = text;
  if (text[0] == '0') {
    std::optional<unsigned> prefixed = text.size() >= 3 ? PrefixBase(text[1]) : std::nullopt;
    if (prefixed) {
      base = *prefixed;
      prefixLength = 2;
      digits = text.substr(2);
    } else {
      base = 8;
      digits = text.substr(1);
    }
  }

  bool sawUnderscore = false;
  std::uint32_t value = 0;  // never above 16 * 65535 + 15, so it cannot wrap
  for (char character : digits) {
    if (character == '_') {
      sawUnderscore = true;
      continue;
    }
    unsigned digit = DigitValue(character);
    if (digit >= base) return {ConversionStatus::InvalidSyntax, 0};
    value = value * base + digit;
    if (value > kUint16Max) return {ConversionStatus::OutOfRange, 0};
  }
  if (sawUnderscore && !UnderscoresWellPlaced(text, prefixLength)) {
    return {ConversionStatus::InvalidSyntax, 0};
  }
  return {ConversionStatus::Ok, static_cast<std::uint16_t>(value)};
}

Conversion<bool> ParseBool(std::string_view text) {
  for (std::string_view spelling : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == spelling) return {ConversionStatus::Ok, true};
  }
  for (std::string_view spelling : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == spelling) return {ConversionStatus::Ok, false};
  }
  return {ConversionStatus::InvalidSyntax, false};
}

std::string ConversionError(std::string_view conversion, std::string_view text, ConversionStatus status) {
  std::string message(conversion);
  message += ": parsing ";
  message += quote::Quote(text);
  message += status == ConversionStatus::OutOfRange ? ": value out of range" : ": invalid syntax";
  return message;
}

}  // namespace flags
