// The option value conversions: which texts make a port number or a boolean,
// and the wording of a refused one.
#include "convert.hpp"

#include <gtest/gtest.h>

#include <string>

namespace flags {
namespace {

using enum ConversionStatus;

// Checks the status and value of each row, so a change to base choice, range check or underscore
// handling fails on a named text. The hex rows work out as 0x24e3 = 2*4096 + 4*256 + 14*16 + 3 =
// 9443; octal 0177777 is 65535 and 0200000 is one past it.
TEST(ParseUint16Test, AcceptsAndRefusesByTheRules) {
  struct Case {
    // Held with its own length: the row of "1" plus a NUL, length 2, would shrink to a valid "1"
    // if it were read as a C string.
    std::string text;
    ConversionStatus status;
    std::uint16_t value;
  };
  // The very long decimals catch wraparound: 18446744073709551617 is 2^64 + 1, which a 64-bit
  // total checked only at the end would see as 1. The rows 70000x and 6553x6 fix the order of
  // judgement: the first passes 65535 before its bad character is reached, the second does not.
  const Case cases[] = {
      // Decimal and its boundaries.
      {"0", Ok, 0},
      {"1", Ok, 1},
      {"9443", Ok, 9443},
      {"65535", Ok, 65535},
      {"65536", OutOfRange, 0},
      {"70000", OutOfRange, 0},
      {"99999999999999999999999", OutOfRange, 0},
      {"18446744073709551617", OutOfRange, 0},
      // No sign, no blanks, nothing left over.
      {"", InvalidSyntax, 0},
      {"-1", InvalidSyntax, 0},
      {"+1", InvalidSyntax, 0},
      {" 1", InvalidSyntax, 0},
      {"1 ", InvalidSyntax, 0},
      {"1x", InvalidSyntax, 0},
      {"1a", InvalidSyntax, 0},
      {std::string("1\0", 2), InvalidSyntax, 0},
      {"\xff", InvalidSyntax, 0},
      {"\xd9\xa1", InvalidSyntax, 0},  // ARABIC-INDIC DIGIT ONE is not a digit here
      // Out of range is decided the moment the value passes 65535.
      {"70000x", OutOfRange, 0},
      {"65536-", OutOfRange, 0},
      {"6553x6", InvalidSyntax, 0},
      // Prefixes, either case, need at least one more character.
      {"0x24e3", Ok, 9443},
      {"0X24E3", Ok, 9443},
      {"0xFfFf", Ok, 65535},
      {"0x0", Ok, 0},
      {"0x10000", OutOfRange, 0},
      {"0xg", InvalidSyntax, 0},
      {"0o17", Ok, 15},
      {"0O17", Ok, 15},
      {"0o8", InvalidSyntax, 0},
      {"0b101", Ok, 5},
      {"0B1111111111111111", Ok, 65535},
      {"0b10000000000000000", OutOfRange, 0},
      {"0b2", InvalidSyntax, 0},
      {"0x", InvalidSyntax, 0},
      {"0X", InvalidSyntax, 0},
      {"0o", InvalidSyntax, 0},
      {"0b", InvalidSyntax, 0},
      {"0xx1", InvalidSyntax, 0},
      // A leading 0 alone means octal.
      {"010", Ok, 8},
      {"00", Ok, 0},
      {"0177777", Ok, 65535},
      {"0200000", OutOfRange, 0},
      {"09", InvalidSyntax, 0},
      {"08", InvalidSyntax, 0},
      {"0a", InvalidSyntax, 0},
      // Underscores between digits, or between a prefix and a digit.
      {"9_443", Ok, 9443},
      {"6_5_5_3_5", Ok, 65535},
      {"0x_24e3", Ok, 9443},
      {"0x_24_e3", Ok, 9443},
      {"0b_1_0", Ok, 2},
      {"0o_7", Ok, 7},
      {"0_7", Ok, 7},
      {"_1", InvalidSyntax, 0},
      {"1_", InvalidSyntax, 0},
      {"1__2", InvalidSyntax, 0},
      {"_", InvalidSyntax, 0},
      {"0_", InvalidSyntax, 0},
      {"0x_", InvalidSyntax, 0},
      {"0x__1", InvalidSyntax, 0},
      {"0x1_", InvalidSyntax, 0},
      {"0_x", InvalidSyntax, 0},
      {"0_x1", InvalidSyntax, 0},
      {"0_8", InvalidSyntax, 0},
      // Misplaced underscores are judged only after all digits were read.
      {"1_000_000", OutOfRange, 0},
      {"_70000", OutOfRange, 0},
      {"7_0000_", OutOfRange, 0},
  };
  for (const Case& c : cases) {
    Conversion<std::uint16_t> got = ParseUint16(c.text);
    EXPECT_EQ(got.status, c.status) << '"' << c.text << '"';
    // The value is compared for refused texts too, since a failure must yield 0 and not a partly
    // read number.
    EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
  }
}

TEST(ParseUint16Test, EveryDecimalRoundTrips) {
  // The counter has to be wider than 16 bits: a uint16_t would wrap from 65535 to 0 and the
  // condition would stay true for ever.
  for (std::uint32_t number = 0; number <= 0xFFFF; ++number) {
    Conversion<std::uint16_t> got = ParseUint16(std::to_string(number));
    // ASSERT ends the test at the first mismatch, so one fault does not print thousands of
    // failures.
    ASSERT_EQ(got.status, Ok) << number;
    ASSERT_EQ(got.value, number);
  }
}

// Spellings must match whole and in a listed case, so tru, truee and tRUE all fail. The rows 01
// and 2 would pass if the text were read as a number and tested for non-zero.
TEST(ParseBoolTest, AcceptsOnlyTheListedSpellings) {
  struct Case {
    std::string text;
    ConversionStatus status;
    // False is both a real result and the zero value of a refusal, so only status tells "0" from
    // "no".
    bool value;
  };
  const Case cases[] = {
      {"1", Ok, true},
      {"t", Ok, true},
      {"T", Ok, true},
      {"true", Ok, true},
      {"TRUE", Ok, true},
      {"True", Ok, true},
      {"0", Ok, false},
      {"f", Ok, false},
      {"F", Ok, false},
      {"false", Ok, false},
      {"FALSE", Ok, false},
      {"False", Ok, false},
      {"", InvalidSyntax, false},
      {"yes", InvalidSyntax, false},
      {"no", InvalidSyntax, false},
      {"on", InvalidSyntax, false},
      {"tRUE", InvalidSyntax, false},
      {"fAlse", InvalidSyntax, false},
      {"tru", InvalidSyntax, false},
      {"truee", InvalidSyntax, false},
      {"01", InvalidSyntax, false},
      {"2", InvalidSyntax, false},
      {" true", InvalidSyntax, false},
      {"true ", InvalidSyntax, false},
      {std::string("t\0", 2), InvalidSyntax, false},
  };
  for (const Case& c : cases) {
    Conversion<bool> got = ParseBool(c.text);
    EXPECT_EQ(got.status, c.status) << '"' << c.text << '"';
    EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
  }
}

TEST(ConversionErrorTest, NamesTheConversionQuotesTheTextAndGivesTheReason) {
  EXPECT_EQ(ConversionError("ParseUint16", "abc", InvalidSyntax), R"(ParseUint16: parsing "abc": invalid syntax)");
  EXPECT_EQ(ConversionError("ParseUint16", "70000", OutOfRange), R"(ParseUint16: parsing "70000": value out of range)");
  EXPECT_EQ(ConversionError("ParseBool", "", InvalidSyntax), R"(ParseBool: parsing "": invalid syntax)");
  // The quote and the backslash each gain a backslash, while the byte 0xff and the line feed come
  // out as visible escapes. The expected text is a raw string, so its backslashes are literal
  // characters.
  EXPECT_EQ(ConversionError("ParseUint16", "a\"\\\xff\n", InvalidSyntax),
            R"(ParseUint16: parsing "a\"\\\xff\n": invalid syntax)");
}

}  // namespace
}  // namespace flags
