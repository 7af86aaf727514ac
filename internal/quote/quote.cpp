#include "quote.hpp"

#include <cstddef>

#include "utf8_decode.hpp"

namespace quote {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

// The escape letter for the controls that have a short name, or 0.
char NamedEscape(char32_t codePoint) {
  switch (codePoint) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends the escaped form of the character at the start of text (which must
// not be empty) and returns how many bytes of text it covered. `delimiter` is
// the quote character that needs a backslash inside this kind of quoting.
std::size_t AppendEscapedCharacter(std::string& out, std::string_view text, char delimiter) {
  const DecodedCharacter character = DecodeFirstCharacter(text);
  if (character.length == 0) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    return 1;
  }
  const char32_t codePoint = character.codePoint;
  if (codePoint == static_cast<char32_t>(delimiter) || codePoint == '\\') {
    out += '\\';
    out += static_cast<char>(codePoint);
  } else if (const char name = NamedEscape(codePoint)) {
    out += '\\';
    out += name;
  } else if (codePoint < 0x20 || codePoint == 0x7F) {
    out += "\\x";
    AppendHex(out, codePoint, 2);
  } else if (IsPrintable(codePoint)) {
    out.append(text.substr(0, character.length));
  } else if (codePoint <= 0xFFFF) {
    out += "\\u";
    AppendHex(out, codePoint, 4);
  } else {
    out += "\\U";
    AppendHex(out, codePoint, 8);
  }
  return character.length;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    text.remove_prefix(AppendEscapedCharacter(out, text, '"'));
  }
  out += '"';
  return out;
}

std::string QuoteCharacter(std::string_view text) {
  std::string out = "'";
  if (!text.empty()) AppendEscapedCharacter(out, text, '\'');
  out += '\'';
  return out;
}

}  // namespace quote
