// Every shipped architecture's hand-written numbers, byte order and
// MAP_ANONYMOUS held against that architecture's own kernel headers, on the build machine: a wrong ARM or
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

// The architectures whose one mmap takes its arguments in memory: the table
// names it old_mmap, and has no mmap for the filter to allow.
constexpr std::string_view kOnlyMmapInMemory[] = {"s390x"};

bool OnlyMmapInMemory(std::string_view name) {
  for (const std::string_view only : kOnlyMmapInMemory) {
    if (only == name) return true;
  }
  return false;
}

// The headers' name of what a rule decides on: mmap2 where there is one,
// with the headers' mmap then the old one; s390x's one mmap is the old one.
std::optional<std::string_view> HeaderName(const Architecture& headers, std::string_view architecture,
                                           std::string_view rule) {
  const bool two = NumberIn(headers, "mmap2").has_value();
  const bool inMemory = OnlyMmapInMemory(architecture);
  if (rule == "mmap") {
    if (inMemory) return std::nullopt;
    return two ? "mmap2" : "mmap";
  }
  if (rule == "old_mmap") {
    if (two || inMemory) return "mmap";
    return std::nullopt;
  }
  return rule;
}

class KernelNumbersTest : public testing::TestWithParam<SyscallNumbers> {};

TEST_P(KernelNumbersTest, MatchTheKernelHeaders) {
  const SyscallNumbers& numbers = GetParam();
  const Architecture* headers = HeadersOf(numbers.name);
  ASSERT_NE(headers, nullptr) << numbers.name << " is shipped but kernel_numbers.cmake does not read its headers";
  if (!headers->whyMissing.empty()) GTEST_SKIP() << headers->whyMissing;
  EXPECT_EQ(numbers.auditArch, headers->auditArch) << numbers.name << ": the audit architecture";
  // x32 exists where the headers mark its numbers and the architecture is
  // 64-bit (__AUDIT_ARCH_64BIT): i386's headers define the bit too.
  EXPECT_EQ(numbers.hasX32, headers->x32Bit != 0 && (headers->auditArch & 0x80000000) != 0) << numbers.name;
  // The audit architecture says the byte order (__AUDIT_ARCH_LE).
  EXPECT_EQ(numbers.bigEndian, (headers->auditArch & 0x40000000) == 0) << numbers.name << ": the byte order";
  EXPECT_EQ(numbers.mapAnonymous, headers->mapAnonymous) << numbers.name << ": MAP_ANONYMOUS";
  for (const Rule& rule : Rules()) {
    const std::optional<std::string_view> call = HeaderName(*headers, numbers.name, rule.name);
    const std::optional<long> expected = call ? NumberIn(*headers, *call) : std::nullopt;
    EXPECT_EQ(numbers.*rule.call, expected.value_or(kAbsent))
        << numbers.name << ": " << rule.name << (expected ? "" : " is not in the kernel's headers");
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, KernelNumbersTest, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<SyscallNumbers>& info) {
                           std::string name;
                           for (const char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A table architectures.tsv names has its numbers here, or its headers
// would be read for nothing.
TEST(KernelNumbersTest, EveryTableReadIsShipped) {
  for (const Architecture& headers : kernel_headers::kArchitectures) {
    bool shipped = false;
    for (const SyscallNumbers& numbers : kShipped) shipped = shipped || numbers.name == headers.name;
    EXPECT_TRUE(shipped) << headers.name << " is in architectures.tsv but has no table in syscall_numbers.hpp";
  }
}

// A rule whose name the headers are not asked for would pass above as
// "absent" whatever its number.
TEST(KernelNumbersTest, AsksForEveryRuledCall) {
  for (const Rule& rule : Rules()) {
    const std::string_view wanted = rule.name == "old_mmap" ? "mmap" : rule.name;
    bool asked = false;
    for (const std::string_view name : kernel_headers::kAsked) asked = asked || name == wanted;
    EXPECT_TRUE(asked) << rule.name << " is missing from kernel_numbers.cmake's list";
  }
}

}  // namespace
}  // namespace confine
