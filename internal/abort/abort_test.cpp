#include "abort.hpp"

#include <gtest/gtest.h>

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
  EXPECT_NE(afterHeader.find("\n\t"), std::string::npos);
  EXPECT_NE(report.find(" +0x"), std::string::npos);
}

TEST(AbortDeathTest, ExitsWithStatusTwoAfterTheReport) {
  EXPECT_EXIT(Abort("refused"), ::testing::ExitedWithCode(2),
              "^panic: refused\n\nmain thread \\[running\\]:\n");
}

}  // namespace
}  // namespace abortreport
