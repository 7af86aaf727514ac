#include "abort.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "elf_image.hpp"

namespace abortreport {
namespace {

[[gnu::noinline]] std::string DistinctlyNamedCaller(std::string_view message) {
  std::string report = Report(message);
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return report;
}

TEST(AbortReportTest, HeaderEmptyLineThenTheCallersStack) {
  const std::string report = DistinctlyNamedCaller("no acknowledgement");
  ASSERT_TRUE(report.starts_with("panic: no acknowledgement\n\nmain thread [running]:\n")) << report;
  // The innermost frame shown is the caller, by name, with where it lives.
  const std::string afterHeader = report.substr(report.find("]:\n") + 3);
  EXPECT_TRUE(afterHeader.starts_with("abortreport::(anonymous namespace)::DistinctlyNamedCaller(")) << report;
  // This binary keeps its line tables, so the caller's frame names its source line.
  const std::string secondLine = afterHeader.substr(afterHeader.find('\n') + 1);
  EXPECT_TRUE(secondLine.starts_with("\t")) << report;
  EXPECT_NE(secondLine.substr(0, secondLine.find('\n')).find("abort_test.cpp:"), std::string::npos) << report;
}

// A version 4 line program for one sequence: 0x1000 is line 10, 0x1004 to
// 0x100b line 12, and the sequence ends at 0x100c.
std::vector<unsigned char> TinyLineProgram() {
  std::vector<unsigned char> header = {
      1, 1, 1, static_cast<unsigned char>(-5), 14, 13,  // instruction length, ops, is_stmt, line base, range, opcode base
      0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1,                // operand counts of the standard opcodes
      'd', 'i', 'r', 0, 0,                               // include directories
      'a', '.', 'c', 0, 1, 0, 0, 0,                      // files: a.c in directory 1
  };
  std::vector<unsigned char> program = {
      0, 9, 2, 0x00, 0x10, 0, 0, 0, 0, 0, 0,  // set_address 0x1000
      3, 9,                                   // advance_line by 9, to 10
      1,                                      // copy
      76,                                     // special: address +4, line +2
      2, 8,                                   // advance_pc by 8, to 0x100c
      0, 1, 1,                                // end_sequence
  };
  std::vector<unsigned char> unit = {4, 0};  // version
  const auto headerLength = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) unit.push_back(static_cast<unsigned char>(headerLength >> (8 * i)));
  unit.insert(unit.end(), header.begin(), header.end());
  unit.insert(unit.end(), program.begin(), program.end());
  std::vector<unsigned char> section;
  const auto unitLength = static_cast<std::uint32_t>(unit.size());
  for (int i = 0; i < 4; ++i) section.push_back(static_cast<unsigned char>(unitLength >> (8 * i)));
  section.insert(section.end(), unit.begin(), unit.end());
  return section;
}

TEST(LineTableTest, MapsAddressesToTheLineThatCoversThem) {
  const std::vector<unsigned char> section = TinyLineProgram();
  struct Case {
    std::uint64_t address;
    std::uint64_t wantLine;  // 0: no line covers it
  };
  const Case cases[] = {{0x0fff, 0}, {0x1000, 10}, {0x1003, 10}, {0x1004, 12}, {0x100b, 12}, {0x100c, 0}};
  for (const Case& c : cases) {
    std::optional<SourcePosition> found = FindSourcePosition(section, {}, {}, c.address);
    if (c.wantLine == 0) {
      EXPECT_FALSE(found) << std::hex << c.address;
    } else {
      ASSERT_TRUE(found) << std::hex << c.address;
      EXPECT_EQ(found->file, "dir/a.c");
      EXPECT_EQ(found->line, c.wantLine) << std::hex << c.address;
    }
  }
}

TEST(LineTableTest, DamagedTablesGiveNothingRatherThanACrash) {
  const std::vector<unsigned char> section = TinyLineProgram();
  // Every truncation, and every single byte turned into 0xff.
  for (std::size_t length = 0; length < section.size(); ++length) {
    std::optional<SourcePosition> found =
        FindSourcePosition(std::span(section.data(), length), {}, {}, 0x1004);
    EXPECT_FALSE(found) << "truncated to " << length;
  }
  for (std::size_t i = 0; i < section.size(); ++i) {
    std::vector<unsigned char> damaged = section;
    damaged[i] = 0xff;
    (void)FindSourcePosition(damaged, {}, {}, 0x1004);
  }
}

TEST(AbortDeathTest, ExitsWithStatusTwoAfterTheReport) {
  EXPECT_EXIT(Abort("refused"), ::testing::ExitedWithCode(2),
              "^panic: refused\n\nmain thread \\[running\\]:\n");
}

}  // namespace
}  // namespace abortreport
