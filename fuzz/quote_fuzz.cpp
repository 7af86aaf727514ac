// Fuzz target for the quoting layer.
//
// Whatever bytes come in, Quote and QuoteCharacter must produce valid UTF-8
// between the right delimiters, with nothing but printable characters outside
// escapes, each escape used only where it is needed, and an unquoting that
// gives back exactly the input (or its first character). Any violation traps.
// The UTF-8 rules are re-derived here in a different way from the library, so
// a shared mistake is unlikely.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quote.hpp"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The length of the valid UTF-8 sequence at the start of text, or 0. Decodes
// by bit pattern first and rejects overlong, surrogate and too-large values
// afterwards.
std::size_t ValidSequenceLength(std::string_view text, char32_t* codePoint = nullptr) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  char32_t value;
  char32_t smallest;
  if (lead < 0x80) {
    length = 1, value = lead, smallest = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if ((byte & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (codePoint != nullptr) *codePoint = value;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = ValidSequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

// Consumes exactly `digits` lower-case hex digits from the front of text.
char32_t ReadHex(std::string_view& text, std::size_t digits) {
  Check(text.size() >= digits);
  char32_t value = 0;
  for (std::size_t index = 0; index < digits; ++index) {
    const char digit = text[index];
    Check((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'));
    value = value * 16 + static_cast<char32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
  }
  text.remove_prefix(digits);
  return value;
}

bool HasNamedEscape(char32_t value) { return value >= '\a' && value <= '\r'; }

// Checks that quoted is `want` quoted with `delimiter`, by taking it apart.
void CheckQuoted(std::string_view quoted, char delimiter, std::string_view want) {
  Check(IsValidUtf8(quoted));
  Check(quoted.size() >= 2 && quoted.front() == delimiter && quoted.back() == delimiter);
  std::string_view body = quoted.substr(1, quoted.size() - 2);

  std::string decoded;
  std::vector<std::size_t> rawBytePositions;  // where a \x escape stood for a non-ASCII byte
  while (!body.empty()) {
    if (body[0] != '\\') {
      char32_t codePoint = 0;
      const std::size_t length = ValidSequenceLength(body, &codePoint);
      Check(length > 0);
      Check(codePoint != static_cast<char32_t>(delimiter) && codePoint != '\\');
      Check(quote::IsPrintable(codePoint));
      decoded.append(body.substr(0, length));
      body.remove_prefix(length);
      continue;
    }
    Check(body.size() >= 2);
    const char kind = body[1];
    body.remove_prefix(2);
    if (kind == delimiter || kind == '\\') {
      decoded += kind;
      continue;
    }
    switch (kind) {
      // The named escapes, one a line.
      // clang-format off
      case 'a': decoded += '\a'; break;
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'v': decoded += '\v'; break;
      // clang-format on
      case 'x': {
        const char32_t value = ReadHex(body, 2);
        Check(value < 0x20 || value >= 0x7F);
        Check(!HasNamedEscape(value));
        if (value >= 0x80) rawBytePositions.push_back(decoded.size());
        decoded += static_cast<char>(value);
        break;
      }
      case 'u': {
        const char32_t value = ReadHex(body, 4);
        Check(value >= 0x80 && (value < 0xD800 || value > 0xDFFF));
        Check(!quote::IsPrintable(value));
        AppendUtf8(decoded, value);
        break;
      }
      case 'U': {
        const char32_t value = ReadHex(body, 8);
        Check(value > 0xFFFF && value <= 0x10FFFF);
        Check(!quote::IsPrintable(value));
        AppendUtf8(decoded, value);
        break;
      }
      default:
        Check(false);
    }
  }
  Check(decoded == want);
  // A byte may only be shown as \x when it does not begin a valid character.
  for (const std::size_t position : rawBytePositions) {
    Check(ValidSequenceLength(std::string_view(decoded).substr(position)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  CheckQuoted(quote::Quote(input), '"', input);

  std::size_t firstLength = ValidSequenceLength(input);
  if (firstLength == 0 && !input.empty()) firstLength = 1;
  CheckQuoted(quote::QuoteCharacter(input), '\'', input.substr(0, firstLength));

  // Nothing outside Unicode's scalar values is ever printable.
  if (size >= 4) {
    const char32_t value = static_cast<char32_t>(data[0]) << 24 | static_cast<char32_t>(data[1]) << 16 |
                           static_cast<char32_t>(data[2]) << 8 | data[3];
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) Check(!quote::IsPrintable(value));
  }
  return 0;
}
