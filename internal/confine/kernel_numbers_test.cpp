// Every shipped architecture's hand-written numbers held against that
// architecture's own kernel headers, on the build machine: a wrong ARM or
// RISC-V number fails here, in the native build and the quick tier, not only
// in a cross build's tests under its emulator. kernel_numbers.cmake reads the
// headers through the cross compilers; an architecture whose compiler or
// headers are missing skips, saying which.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "filter.hpp"
#include "kernel_numbers_generated.hpp"
#include "syscall_numbers.hpp"

namespace confine {
namespace {

using kernel_headers::Architecture;

const Architecture* HeadersOf(std::string_view name) {
  for (const Architecture& architecture : kernel_headers::kArchitectures) {
    if (architecture.name == name) return &architecture;
  }
  return nullptr;
}

std::optional<long> NumberIn(const Architecture& headers, std::string_view call) {
  for (const kernel_headers::Call& known : headers.calls) {
    if (known.name == call) return known.number;
  }
  return std::nullopt;
}

class KernelNumbersTest : public testing::TestWithParam<SyscallNumbers> {};

TEST_P(KernelNumbersTest, MatchTheKernelHeaders) {
  const SyscallNumbers& numbers = GetParam();
  const Architecture* headers = HeadersOf(numbers.name);
  ASSERT_NE(headers, nullptr) << numbers.name << " is shipped but kernel_numbers.cmake does not read its headers";
  if (!headers->whyMissing.empty()) GTEST_SKIP() << headers->whyMissing;
  EXPECT_EQ(numbers.auditArch, headers->auditArch) << numbers.name << ": the audit architecture";
  // x32 exists where the headers mark its numbers.
  EXPECT_EQ(numbers.hasX32, headers->x32Bit != 0) << numbers.name;
  for (const Rule& rule : Rules()) {
    // The filter's mmap is mmap2 where the architecture has that.
    std::string_view call = rule.name;
    if (call == "mmap" && NumberIn(*headers, "mmap2")) call = "mmap2";
    const std::optional<long> expected = NumberIn(*headers, call);
    EXPECT_EQ(numbers.*rule.call, expected.value_or(kAbsent))
        << numbers.name << ": " << rule.name << (expected ? "" : " is not in the kernel's headers");
  }
  // Aliases the table has no field for, because no shipped ABI has them.
  EXPECT_FALSE(NumberIn(*headers, "socketcall"))
      << numbers.name << ": socketcall reaches socket, connect and send by another number; the table must name it";
  EXPECT_FALSE(NumberIn(*headers, "mmap") && NumberIn(*headers, "mmap2"))
      << numbers.name << ": a second mmap the table does not name";
}

INSTANTIATE_TEST_SUITE_P(Shipped, KernelNumbersTest, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<SyscallNumbers>& info) {
                           std::string name;
                           for (const char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A rule whose name the headers are not asked for would pass above as
// "absent" whatever its number.
TEST(KernelNumbersTest, AsksForEveryRuledCall) {
  for (const Rule& rule : Rules()) {
    bool asked = false;
    for (const std::string_view name : kernel_headers::kAsked) asked = asked || name == rule.name;
    EXPECT_TRUE(asked) << rule.name << " is missing from kernel_numbers.cmake's list";
  }
}

}  // namespace
}  // namespace confine
