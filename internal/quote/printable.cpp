// quote::IsPrintable: whether a code point stands as itself in quoted text,
// looked up in the committed table generated from the Unicode data.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "code_point_range.hpp"
#include "quote.hpp"

namespace quote {
namespace {

constexpr CodePointRange kPrintableRanges[] = {
#include "printable_table.inc"
};

// Binary search below relies on this; a hand edit that breaks it fails here
// rather than giving wrong answers.
constexpr bool SortedAndDisjoint() {
  for (std::size_t index = 0; index < std::size(kPrintableRanges); ++index) {
    if (kPrintableRanges[index].first > kPrintableRanges[index].last) return false;
    if (index > 0 && kPrintableRanges[index - 1].last >= kPrintableRanges[index].first) return false;
  }
  return true;
}
static_assert(SortedAndDisjoint(), "printable_table.inc must hold sorted, disjoint ranges");

}  // namespace

bool IsPrintable(char32_t codePoint) {
  // ASCII is by far the common case; the table agrees (a test checks).
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  // The first range starting after codePoint; the one before it is the only
  // range that can contain codePoint.
  const auto after = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                                      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kPrintableRanges) && codePoint <= std::prev(after)->last;
}

}  // namespace quote
