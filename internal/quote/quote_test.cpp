// Quoting as option errors show values: escapes, printable characters kept,
// Unicode escapes, invalid UTF-8 byte by byte, and the printability boundaries.
#include "quote.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quote {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::string_view want;
};

// Failure messages show the input as bytes: the interesting inputs are
// exactly the ones a terminal would mangle.
std::string Bytes(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(byte));
    out += hex;
  }
  return out;
}

void ExpectQuotes(const Case& testCase) {
  EXPECT_EQ(Quote(testCase.input), testCase.want) << "input bytes: " << Bytes(testCase.input);
}

TEST(QuoteTest, EscapesDelimiterBackslashAndControls) {
  const Case cases[] = {
      {""sv, R"("")"sv},
      {"port"sv, R"("port")"sv},
      {"say \"hi\""sv, R"("say \"hi\"")"sv},
      {"C:\\dir\\"sv, R"("C:\\dir\\")"sv},
      {"it's"sv, R"("it's")"sv},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"sv},
      {"\0"sv, R"("\x00")"sv},
      {"a\0b"sv, R"("a\x00b")"sv},
      {"\x01\x06\x0e\x1b\x1f"sv, R"("\x01\x06\x0e\x1b\x1f")"sv},
      {"\x7f"sv, R"("\x7f")"sv},
      {" ~"sv, R"(" ~")"sv},
      {"line one\nline two"sv, R"("line one\nline two")"sv},
  };
  for (const Case& testCase : cases) ExpectQuotes(testCase);
}

TEST(QuoteTest, PrintableCharactersStandAsTheyAre) {
  // A table, aligned by hand.
  // clang-format off
  const Case cases[] = {
      {"é"sv, "\"é\""sv},                      // U+00E9, Ll
      {"日本"sv, "\"日本\""sv},                // Lo
      {"€"sv, "\"€\""sv},                      // Sc
      {"e\xcc\x81"sv, "\"e\xcc\x81\""sv},      // e + U+0301 combining acute, Mn
      {"¡"sv, "\"¡\""sv},                      // U+00A1, first printable after Latin-1 controls
      {"\xe0\xa0\x80"sv, "\"\xe0\xa0\x80\""sv},  // U+0800, smallest three-byte value, Lo
      {"𐀀"sv, "\"𐀀\""sv},                    // U+10000, smallest four-byte value, Lo
      {"😀"sv, "\"😀\""sv},                    // U+1F600, So
      {"\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},  // U+FFFD replacement character, So
      {"Ⅻ"sv, "\"Ⅻ\""sv},                      // U+216B, Nl
  };
  // clang-format on
  for (const Case& testCase : cases) ExpectQuotes(testCase);
}

TEST(QuoteTest, NonPrintableCharactersUseUnicodeEscapes) {
  // A table, aligned by hand.
  // clang-format off
  const Case cases[] = {
      {"\xc2\x80"sv, R"("\u0080")"sv},                // C1 control, smallest two-byte value
      {"\xc2\x85"sv, R"("\u0085")"sv},                // next line, Cc
      {"\xc2\xa0"sv, R"("\u00a0")"sv},                // no-break space, Zs
      {"\xc2\xad"sv, R"("\u00ad")"sv},                // soft hyphen, Cf
      {"\xcd\xb8"sv, R"("\u0378")"sv},                // unassigned
      {"\xe2\x80\x8b"sv, R"("\u200b")"sv},            // zero width space, Cf
      {"\xe2\x80\xa8"sv, R"("\u2028")"sv},            // line separator, Zl
      {"\xe3\x80\x80"sv, R"("\u3000")"sv},            // ideographic space, Zs
      {"\xed\x9f\xbf"sv, R"("\ud7ff")"sv},            // last value below the surrogates, unassigned
      {"\xee\x80\x80"sv, R"("\ue000")"sv},            // private use, first after the surrogates
      {"\xef\xbb\xbf"sv, R"("\ufeff")"sv},            // byte order mark, Cf
      {"\xef\xbf\xbf"sv, R"("\uffff")"sv},            // noncharacter, largest \u value
      {"\xf3\xa0\x80\x81"sv, R"("\U000e0001")"sv},    // language tag, Cf
      {"\xf3\xb0\x80\x80"sv, R"("\U000f0000")"sv},    // plane 15 private use
      {"\xf4\x8f\xbf\xbf"sv, R"("\U0010ffff")"sv},    // largest code point
      {"a\xc2\xa0z"sv, R"("a\u00a0z")"sv},
  };
  // clang-format on
  for (const Case& testCase : cases) ExpectQuotes(testCase);
}

TEST(QuoteTest, InvalidUtf8IsEscapedByteByByteAndDecodingResumes) {
  const Case cases[] = {
      // Overlong forms.
      {"\xc0\x80"sv, R"("\xc0\x80")"sv},
      {"\xc1\xbf"sv, R"("\xc1\xbf")"sv},
      {"\xe0\x80\x80"sv, R"("\xe0\x80\x80")"sv},
      {"\xe0\x9f\xbf"sv, R"("\xe0\x9f\xbf")"sv},
      {"\xf0\x80\x80\x80"sv, R"("\xf0\x80\x80\x80")"sv},
      {"\xf0\x8f\xbf\xbf"sv, R"("\xf0\x8f\xbf\xbf")"sv},
      // Encoded surrogates.
      {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"sv},
      {"\xed\xbf\xbf"sv, R"("\xed\xbf\xbf")"sv},
      // Past U+10FFFF.
      {"\xf4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
      {"\xf5\x80\x80\x80"sv, R"("\xf5\x80\x80\x80")"sv},
      {"\xf8\x88\x80\x80\x80"sv, R"("\xf8\x88\x80\x80\x80")"sv},
      {"\xfe\xff"sv, R"("\xfe\xff")"sv},
      // Stray continuation bytes.
      {"\x80"sv, R"("\x80")"sv},
      {"a\xbfz"sv, R"("a\xbfz")"sv},
      {"\xc3\xa9\xa9"sv, "\"é\\xa9\""sv},
      // Truncated sequences, at the end and before other text.
      {"\xe6\x97"sv, R"("\xe6\x97")"sv},
      {"\xf0\x9f\x98"sv, R"("\xf0\x9f\x98")"sv},
      {"\xe6\x97z"sv, R"("\xe6\x97z")"sv},
      {"\xe6\x97\""sv, R"("\xe6\x97\"")"sv},
      // A valid character straight after a bad byte is decoded normally.
      {"\xff\xc3\xa9"sv, "\"\\xffé\""sv},
      {"\xc3\xc3\xa9"sv, "\"\\xc3é\""sv},
      {"\xe6\xe6\x97\xa5"sv, "\"\\xe6日\""sv},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80"sv, "\"\\xf0\\x9f\\x98😀\""sv},
  };
  for (const Case& testCase : cases) ExpectQuotes(testCase);
}

TEST(QuoteTest, NoLoneByteAbove0x7fIsACharacter) {
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\"\\x%02x\"", byte);
    EXPECT_EQ(Quote(std::string(1, static_cast<char>(byte))), hex);
  }
}

TEST(QuoteCharacterTest, QuotesOnlyTheFirstCharacter) {
  const Case cases[] = {
      {"port"sv, "'p'"sv},
      {"\xc3\xa9t\xc3\xa9"sv, "'\xc3\xa9'"sv},
      {"😀!"sv, "'😀'"sv},
      {"'"sv, R"('\'')"sv},
      {"\""sv, R"('"')"sv},
      {"\\n"sv, R"('\\')"sv},
      {"\nx"sv, R"('\n')"sv},
      {"\0x"sv, R"('\x00')"sv},
      {"\x7f"sv, R"('\x7f')"sv},
      {"\xc2\xa0x"sv, R"('\u00a0')"sv},
      {"\xf3\xa0\x80\x81"sv, R"('\U000e0001')"sv},
      // An invalid first byte is the whole character, even when the bytes
      // after it would look like the rest of a sequence.
      {"\xff"sv, R"('\xff')"sv},
      {"\xe6\x97"sv, R"('\xe6')"sv},
      {"\xc0\x80"sv, R"('\xc0')"sv},
      {"\xed\xa0\x80"sv, R"('\xed')"sv},
      {"\x80\xc3\xa9"sv, R"('\x80')"sv},
      {""sv, "''"sv},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(QuoteCharacter(testCase.input), testCase.want) << "input bytes: " << Bytes(testCase.input);
  }
}

TEST(IsPrintableTest, CategoryBoundaries) {
  struct Row {
    char32_t codePoint;
    bool want;
  };
  // A table, aligned by hand.
  // clang-format off
  const Row rows[] = {
      {0x0000, false},   {0x001F, false},  {0x0020, true},    {0x0021, true},   {0x007E, true},
      {0x007F, false},   {0x0080, false},  {0x009F, false},   {0x00A0, false},  {0x00A1, true},
      {0x00AC, true},    {0x00AD, false},  {0x00AE, true},    {0x0300, true},   {0x0377, true},
      {0x0378, false},   {0x1680, false},  {0x2000, false},   {0x200B, false},  {0x2028, false},
      {0x2029, false},   {0x202F, false},  {0x3000, false},   {0x3400, true},   {0x4DBF, true},
      {0x4E00, true},    {0x9FFF, true},   {0xAC00, true},    {0xD7A3, true},   {0xD7A4, false},
      {0xD800, false},   {0xDFFF, false},  {0xE000, false},   {0xF8FF, false},  {0xF900, true},
      {0xFEFF, false},   {0xFFFD, true},   {0xFFFE, false},   {0xFFFF, false},  {0x10000, true},
      {0x1F600, true},   {0x20000, true},  {0x2A6DF, true},   {0x2A6E0, false}, {0xE0001, false},
      {0xE0100, true},   {0xE01EF, true},  {0xE01F0, false},  {0xF0000, false}, {0x10FFFD, false},
      {0x10FFFF, false}, {0x110000, false}, {0xFFFFFFFF, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(IsPrintable(row.codePoint), row.want) << "U+" << std::hex << static_cast<unsigned long>(row.codePoint);
  }
}

}  // namespace
}  // namespace quote
