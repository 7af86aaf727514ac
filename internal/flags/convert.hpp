// Conversions from command-line text to option values.
//
// ParseUint16 reads a whole number 0..65535 with no sign and no blanks. The
// base is chosen by the text: "0x"/"0X" (hex), "0o"/"0O" (octal) or "0b"/"0B"
// (binary) followed by at least one more character, else a leading "0" means
// octal, else decimal. An underscore may stand between two digits or between
// the prefix and a digit, to group digits ("9_443", "0x_24e3").
// Reading goes left to right and stops at the first problem: a character that
// is not a digit of the base is "invalid syntax"; a value past 65535 is "value
// out of range" at once, whatever follows it. Misplaced underscores are only
// judged once every digit has been read, so "_70000" is out of range.
//
// ParseBool accepts exactly 1 t T true TRUE True and 0 f F false FALSE False.
//
// Nothing here includes <expected>, so the fuzz build (clang 14) can use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flags {

enum class ConversionStatus { Ok, InvalidSyntax, OutOfRange };

/// The outcome of one conversion; value is the zero value unless status is Ok.
template <typename Value>
struct Conversion {
  ConversionStatus status = ConversionStatus::Ok;
  Value value{};

  friend bool operator==(const Conversion&, const Conversion&) = default;
};

Conversion<std::uint16_t> ParseUint16(std::string_view text);
Conversion<bool> ParseBool(std::string_view text);

/// The message of a failed conversion, e.g.
/// `ParseUint16: parsing "abc": invalid syntax`; conversion names the
/// function that refused the text. status must not be Ok.
std::string ConversionError(std::string_view conversion, std::string_view text, ConversionStatus status);

}  // namespace flags
