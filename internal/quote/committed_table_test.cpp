// The committed printability table, held to the Unicode data it is made from.
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "printable_table.hpp"
#include "quote.hpp"

namespace quote {
namespace {

std::string ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The committed table must be exactly what the generator makes from the
// Unicode data: a hand edit or a stale table fails here. To fix, run the
// regenerate_printable_table target and commit the result. The program
// itself uses only the committed table, so without the data there is
// nothing to hold it to.
TEST(PrintableTableTest, CommittedTableMatchesUnicodeData) {
  std::ifstream unicodeData(QUOTE_UNICODE_DATA);
  if (!unicodeData) {
    GTEST_SKIP() << "no " << QUOTE_UNICODE_DATA
                 << ": install Debian's unicode-data to check the committed printability table";
  }
  const auto ranges = printable_table::FromUnicodeData(unicodeData);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  ASSERT_FALSE(ranges->empty());

  EXPECT_EQ(ReadFile(QUOTE_COMMITTED_TABLE), printable_table::Render(*ranges))
      << QUOTE_COMMITTED_TABLE << " is out of date";

  // The compiled lookup, ASCII shortcut included, answers from that table
  // for every code point.
  std::size_t next = 0;
  int mismatches = 0;
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF && mismatches < 10; ++codePoint) {
    while (next < ranges->size() && (*ranges)[next].last < codePoint) ++next;
    const bool want = next < ranges->size() && (*ranges)[next].first <= codePoint;
    if (IsPrintable(codePoint) != want) {
      ++mismatches;
      ADD_FAILURE() << "IsPrintable(U+" << std::hex << static_cast<unsigned long>(codePoint)
                    << ") disagrees with UnicodeData.txt";
    }
  }
}

}  // namespace
}  // namespace quote
