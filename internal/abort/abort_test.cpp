#include "abort.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "elf_image.hpp"
#include "function_name.hpp"

namespace abortreport {
namespace {

[[gnu::noinline]] std::string DistinctlyNamedCaller(std::string_view message, unsigned& reportLine) {
  reportLine = __LINE__; std::string report = Report(message);
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return report;
}

TEST(AbortReportTest, HeaderEmptyLineThenTheCallersStack) {
  unsigned reportLine = 0;
  const std::string report = DistinctlyNamedCaller("no acknowledgement", reportLine);
  ASSERT_TRUE(report.starts_with("panic: no acknowledgement\n\nmain thread [running]:\n")) << report;
  // The innermost frame shown is the caller, by name, with its file relative
  // to the project root and the line that asked; this holds in every build.
  const std::string afterHeader = report.substr(report.find("]:\n") + 3);
  EXPECT_TRUE(afterHeader.starts_with("abortreport::(anonymous namespace)::DistinctlyNamedCaller\n"
                                      "\tinternal/abort/abort_test.cpp:" +
                                      std::to_string(reportLine) + "\n"))
      << report;
  // Its own caller follows, as a name line and a tab-indented place line.
  const std::string outer = afterHeader.substr(afterHeader.find("\n\t") + 2);
  const std::string outerFrame = outer.substr(outer.find('\n') + 1);
  EXPECT_NE(outerFrame.find("\n\t"), std::string::npos) << report;
}

TEST(AbortReportTest, NamesAFunctionByItsQualifiedName) {
  struct Case {
    std::string_view signature;
    std::string_view want;
  };
  const Case cases[] = {
      // As std::source_location writes them.
      {"int main(int, char**)", "main"},
      {"std::string abortreport::{anonymous}::Caller(std::string_view)", "abortreport::(anonymous namespace)::Caller"},
      {"T {anonymous}::Twice(T) [with T = int]", "(anonymous namespace)::Twice"},
      {"std::map<int, int> ns::Make() const &", "ns::Make"},
      // As the demangler writes them.
      {"main", "main"},
      {"ns::(anonymous namespace)::Caller(std::basic_string_view<char, std::char_traits<char> >)",
       "ns::(anonymous namespace)::Caller"},
      {"void testing::Run<testing::Test, void>(testing::Test*, void (testing::Test::*)(), char const*)",
       "testing::Run<testing::Test, void>"},
      {"main::{lambda()#1}::operator()() const", "main::{lambda()#1}::operator()"},
      {"bool ns::operator<(ns::A const&, ns::A const&)", "ns::operator<"},
      {"ns::Box::operator int() const", "ns::Box::operator int"},
      {"ns::Box::operator->()", "ns::Box::operator->"},
      // Texts it cannot take apart come back unchanged.
      {"main(int, char**)::<lambda()>", "main(int, char**)::<lambda()>"},
      {"(int)", "(int)"},
      {"f(int))", "f(int))"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QualifiedName(c.signature), c.want) << c.signature;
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
  // Each length is four little-endian bytes in front of what it counts.
  auto withLength = [](const std::vector<unsigned char>& counted, std::vector<unsigned char> front) {
    const auto length = static_cast<std::uint32_t>(counted.size());
    std::vector<unsigned char> joined(front.size() + 4 + counted.size());
    std::copy(front.begin(), front.end(), joined.begin());
    for (std::size_t i = 0; i < 4; ++i) joined[front.size() + i] = static_cast<unsigned char>(length >> (8 * i));
    std::copy(counted.begin(), counted.end(), joined.begin() + static_cast<std::ptrdiff_t>(front.size() + 4));
    return joined;
  };
  std::vector<unsigned char> unit = withLength(header, {4, 0});  // version, header length, header
  unit.resize(unit.size() + program.size());
  std::copy(program.begin(), program.end(), unit.end() - static_cast<std::ptrdiff_t>(program.size()));
  const std::vector<unsigned char> section = withLength(unit, {});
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
