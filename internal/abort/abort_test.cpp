// The abort report's form, its frame of the caller and the stack above it,
// the names it gives functions, and the exit after it.
#include "abort.hpp"

#include <execinfo.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "function_name.hpp"

namespace abortreport {
namespace {

[[gnu::noinline]] std::string DistinctlyNamedCaller(std::string_view message, unsigned& reportLine) {
  reportLine = __LINE__ + 1;  // the line that asks for the report
  std::string report = Report(message);
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return report;
}

// How many calls are on the stack outside the function that calls this one.
[[gnu::noinline]] int CallsOutsideTheCaller() {
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  for (int i = 0; i < depth; ++i) {
    if (frames[i] == __builtin_return_address(0)) return depth - i - 1;
  }
  return -1;
}

TEST(AbortReportTest, HeaderEmptyLineThenTheCallersStack) {
#if defined(__arm__)
  // Seen on the armhf cross build (under qemu-arm): backtrace() there does
  // not reach past the innermost frame, so the outer calls cannot be counted.
  GTEST_SKIP() << "32-bit ARM: backtrace() stops after the innermost frame in this build";
#endif
  const int outside = CallsOutsideTheCaller();
  ASSERT_GT(outside, 0);
  unsigned reportLine = 0;
  const std::string report = DistinctlyNamedCaller("no acknowledgement", reportLine);
  ASSERT_TRUE(report.starts_with("panic: no acknowledgement\n\nmain thread [running]:\n")) << report;
  // The innermost frame shown is the caller, by name, with its file relative
  // to the project root and the line that asked; this holds in every build.
  const std::string afterHeader = report.substr(report.find("]:\n") + 3);
  const std::string callerFrame =
      "abortreport::(anonymous namespace)::DistinctlyNamedCaller\n"
      "\tinternal/abort/abort_test.cpp:" +
      std::to_string(reportLine) + "\n";
  ASSERT_TRUE(afterHeader.starts_with(callerFrame)) << report;
  // Then every call outside it, this test's own first, each once: "?" and the
  // place, a binary or library and an offset in it.
  const std::string outer = afterHeader.substr(callerFrame.size());
  EXPECT_TRUE(std::regex_match(outer, std::regex("(\\?\n\t/[^\n]+ \\+0x[0-9a-f]+\n)*"))) << report;
  const auto frames = std::count(outer.begin(), outer.end(), '\t');
  EXPECT_EQ(frames, outside + 1) << report;  // the test body, and what called it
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
      {"void testing::Run(testing::Test*, void (testing::Test::*)(), const char*)", "testing::Run"},
      {"bool ns::operator<(const ns::A&, const ns::A&)", "ns::operator<"},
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

TEST(AbortDeathTest, ExitsWithStatusTwoAfterTheReport) {
  EXPECT_EXIT(Abort("refused"), ::testing::ExitedWithCode(2), "^panic: refused\n\nmain thread \\[running\\]:\n");
}

}  // namespace
}  // namespace abortreport
