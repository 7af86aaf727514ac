#include "utf8_decode.hpp"

namespace quote {
namespace {

constexpr DecodedCharacter kInvalid{0, 0};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedCharacter DecodeFirstCharacter(std::string_view text) {
  if (text.empty()) return kInvalid;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};

  // The lead byte fixes the length and the allowed range of the second byte;
  // narrowing that range is what rules out overlong forms (E0, F0),
  // surrogates (ED) and values past U+10FFFF (F4). C0, C1 and F5..FF can only
  // start overlong or out-of-range sequences and never begin a character.
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return kInvalid;
  }
  if (text.size() < length) return kInvalid;

  const auto second = static_cast<unsigned char>(text[1]);
  if (second < secondLow || second > secondHigh) return kInvalid;
  codePoint = (codePoint << 6) | (second & 0x3F);
  for (std::size_t index = 2; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!IsContinuation(byte)) return kInvalid;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, length};
}

}  // namespace quote
