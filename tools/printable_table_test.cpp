// The printability table generator: which categories it keeps, how it merges
// ranges, the blocks given by first and last lines, bad input, and its output.
#include "printable_table.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace printable_table {
namespace {

using quote::CodePointRange;

std::vector<CodePointRange> RangesFrom(const std::string& unicodeData) {
  std::istringstream input(unicodeData);
  auto ranges = FromUnicodeData(input);
  EXPECT_TRUE(ranges.has_value()) << ranges.error();
  return ranges.value_or(std::vector<CodePointRange>{});
}

TEST(PrintableTableGeneratorTest, KeepsPrintableCategoriesAndMergesNeighbours) {
  // Each printable line continues the previous range; space is the one
  // separator kept; control, format and other separators break ranges, and
  // so do gaps (unassigned code points).
  const std::string data =
      "001F;<control>;Cc;0;S;;;;;N;;;;;\n"
      "0020;SPACE;Zs;0;WS;;;;;N;;;;;\n"
      "0021;EXCLAMATION MARK;Po;0;ON;;;;;N;;;;;\n"
      "0024;DOLLAR SIGN;Sc;0;ET;;;;;N;;;;;\n"
      "0030;DIGIT ZERO;Nd;0;EN;;;;;N;;;;;\n"
      "0031;DIGIT ONE;Nd;0;EN;;;;;N;;;;;\n"
      "0032;COMBINING X;Mn;0;EN;;;;;N;;;;;\n"
      "0033;LETTER X;Lo;0;EN;;;;;N;;;;;\n"
      "00A0;NO-BREAK SPACE;Zs;0;CS;<noBreak> 0020;;;;N;NON-BREAKING SPACE;;;;\n"
      "00A1;INVERTED EXCLAMATION MARK;Po;0;ON;;;;;N;;;;;\n"
      "00AD;SOFT HYPHEN;Cf;0;BN;;;;;N;;;;;\n"
      "00AE;REGISTERED SIGN;So;0;ON;;;;;N;REGISTERED TRADE MARK SIGN;;;;\n"
      "2028;LINE SEPARATOR;Zl;0;WS;;;;;N;;;;;\n"
      "E000;<Private Use, First>;Co;0;L;;;;;N;;;;;\n"
      "F8FF;<Private Use, Last>;Co;0;L;;;;;N;;;;;\n";
  const std::vector<CodePointRange> want = {{0x20, 0x21}, {0x24, 0x24}, {0x30, 0x33}, {0xA1, 0xA1}, {0xAE, 0xAE}};
  EXPECT_EQ(RangesFrom(data), want);
}

TEST(PrintableTableGeneratorTest, FirstAndLastLinesCoverTheWholeBlock) {
  const std::string data =
      "33FF;SQUARE GAL;So;0;L;<square> 0067 0061 006C;;;;N;;;;;\n"
      "3400;<CJK Ideograph Extension A, First>;Lo;0;L;;;;;N;;;;;\n"
      "4DBF;<CJK Ideograph Extension A, Last>;Lo;0;L;;;;;N;;;;;\n"
      "4DC0;HEXAGRAM FOR THE CREATIVE HEAVEN;So;0;ON;;;;;N;;;;;\n"
      "D800;<Non Private Use High Surrogate, First>;Cs;0;L;;;;;N;;;;;\n"
      "DB7F;<Non Private Use High Surrogate, Last>;Cs;0;L;;;;;N;;;;;\n"
      "20000;<CJK Ideograph Extension B, First>;Lo;0;L;;;;;N;;;;;\n"
      "2A6DF;<CJK Ideograph Extension B, Last>;Lo;0;L;;;;;N;;;;;\n";
  const std::vector<CodePointRange> want = {{0x33FF, 0x4DC0}, {0x20000, 0x2A6DF}};
  EXPECT_EQ(RangesFrom(data), want);
}

TEST(PrintableTableGeneratorTest, RejectsMalformedData) {
  const char* const inputs[] = {
      "0041;LATIN CAPITAL LETTER A\n",                  // too few fields
      "41;LATIN CAPITAL LETTER A;Lu;\n",                // too few digits
      "004g;BAD;Lu;\n",                                 // not hex
      "110000;BEYOND;Lu;\n",                            // past U+10FFFF
      "0041;A;L;\n",                                    // category not two letters
      "0042;B;Lu;\n0041;A;Lu;\n",                       // out of order
      "0041;A;Lu;\n0041;A;Lu;\n",                       // repeated
      "3400;<Ext, First>;Lo;\n3401;X;Lo;\n",            // First without Last
      "3400;<Ext, First>;Lo;\n",                        // file ends in a block
      "4DBF;<Ext, Last>;Lo;\n",                         // Last without First
      "3400;<Ext, First>;Lo;\n4DBF;<Ext, Last>;Cn;\n",  // category changes
  };
  for (const char* input : inputs) {
    std::istringstream data(input);
    EXPECT_FALSE(FromUnicodeData(data).has_value()) << input;
  }
}

TEST(PrintableTableGeneratorTest, RendersOneInitialiserPerRange) {
  const std::string text = Render({{0x20, 0x7E}, {0x10000, 0x1000B}});
  EXPECT_TRUE(text.ends_with("ranges {first, last}.\n{0x0020, 0x007E},\n{0x10000, 0x1000B},\n")) << text;
  EXPECT_NE(text.find(" as 2 sorted,\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace printable_table
