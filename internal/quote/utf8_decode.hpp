// Strict UTF-8 decoding of one character at a time.
//
// Only the shortest encoding of a Unicode scalar value is accepted: overlong
// forms, encoded surrogates, values past U+10FFFF, stray continuation bytes
// and sequences cut short are all rejected, so that quoting can show every
// such byte on its own instead of guessing what the writer meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace quote {

/// One decoded character: its code point and how many bytes it took.
/// `length` is 0 when the text does not begin with a valid sequence; the
/// code point is then meaningless.
struct DecodedCharacter {
  char32_t codePoint;
  std::size_t length;
};

/// Decodes the character at the start of text. An empty text, or one whose
/// first byte does not begin a complete, shortest-form sequence for a scalar
/// value, gives length 0; the caller then treats that single byte as raw.
DecodedCharacter DecodeFirstCharacter(std::string_view text);

}  // namespace quote
