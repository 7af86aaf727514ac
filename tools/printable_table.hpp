// Derives the quoting layer's printability table (internal/quote/
// printable_table.inc) from the Unicode Character Database's UnicodeData.txt.
// Shared by generate_printable_table and by the test that holds the committed
// table to the data, so the two cannot drift apart. Not linked into server.
#pragma once

#include <expected>
#include <istream>
#include <string>
#include <vector>

#include "code_point_range.hpp"

namespace printable_table {

/// The printable code points listed in UnicodeData.txt (categories L, M, N,
/// P, S and U+0020) as sorted ranges with neighbours merged; a "<..., First>"
/// and "<..., Last>" line pair covers its whole block. For a line that is
/// malformed, out of order or an unpaired First/Last, a message naming it.
std::expected<std::vector<quote::CodePointRange>, std::string> FromUnicodeData(std::istream& data);

/// The exact text of printable_table.inc: a comment header, then one
/// "{0xFIRST, 0xLAST}," line per range.
std::string Render(const std::vector<quote::CodePointRange>& ranges);

}  // namespace printable_table
