// Quoting of untrusted text for messages, so that whatever a user typed can be
// shown on one line and read back unambiguously.
//
// Printable characters stand as they are; everything else becomes a backslash
// escape: \a \b \f \n \r \t \v for the usual controls, \xNN for the other
// characters below U+0020, for U+007F and for every byte that is not part of
// valid UTF-8, and \uNNNN or \UNNNNNNNN for the remaining non-printable
// characters. Hex digits are lower case. The result is always valid UTF-8, and
// the original bytes can be recovered from it exactly.
//
// Depends on nothing but the standard library (and not on <expected>), so it
// also builds with clang 14 for fuzzing.
#pragma once

#include <string>
#include <string_view>

namespace quote {

/// text between double quotes, with `"` and `\` preceded by a backslash and
/// every non-printable character or invalid byte escaped.
/// For instance a tab followed by the byte 0xff comes out as the eight
/// characters "\t\xff" including both quotes.
std::string Quote(std::string_view text);

/// The first character of text between single quotes, escaped as by Quote
/// except that `'` takes the backslash and `"` stands as it is. The first
/// character is one whole valid UTF-8 sequence, or the single first byte when
/// that byte does not begin one (so "\xe6\x97" gives '\xe6'). An empty text
/// gives '' (two single quotes): there is no character to show.
std::string QuoteCharacter(std::string_view text);

/// True for the characters Quote leaves unescaped: those of Unicode general
/// category letter, mark, number, punctuation or symbol, and U+0020 SPACE.
/// Other spaces, format and control characters, surrogates, private-use and
/// unassigned code points, and values past U+10FFFF are not printable.
bool IsPrintable(char32_t codePoint);

}  // namespace quote
