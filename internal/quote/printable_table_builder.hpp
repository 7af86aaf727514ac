// Derives the printability table from the Unicode Character Database.
//
// Shared by the generator program, which writes printable_table.inc, and by
// the test that regenerates the table and compares it with the committed one,
// so the two cannot drift apart. Not part of the quote library itself.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "code_point_range.hpp"

namespace quote {

/// The printable code points listed in UnicodeData.txt: categories L*, M*,
/// N*, P*, S* and U+0020, as sorted ranges with neighbours merged, so no two
/// ranges touch. A "<..., First>" / "<..., Last>" line pair covers the whole
/// block between them. Throws std::runtime_error naming the line for input
/// that is malformed, out of order, or has an unpaired First/Last line.
std::vector<CodePointRange> PrintableRangesFromUnicodeData(std::istream& unicodeData);

/// The exact text of printable_table.inc for ranges: a comment header, then
/// one "{0xFIRST, 0xLAST}," initializer per line, ready to be included
/// inside an array of CodePointRange.
std::string RenderPrintableTable(const std::vector<CodePointRange>& ranges);

}  // namespace quote
