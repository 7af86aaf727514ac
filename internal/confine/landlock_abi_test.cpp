// The rights asked of each Landlock ABI, against the kernel's documentation
// (include/uapi/linux/landlock.h, Documentation/userspace-api/landlock.rst):
// written out as numbers, so that a right dropped, or asked for one ABI too
// early (which makes the kernel refuse the whole ruleset), fails here.
#include "landlock_abi.hpp"

#include <gtest/gtest.h>

namespace confine::landlock {
namespace {

struct AbiRights {
  int abi;
  std::uint64_t filesystem, network, scopes;
  unsigned long attrSize;
};

// ABI 1 (Linux 5.13): execute .. make_sym, bits 0-12. ABI 2 (5.19): refer,
// bit 13. ABI 3 (6.2): truncate, bit 14. ABI 4 (6.7): TCP bind and connect,
// and handled_access_net. ABI 5 (6.10): ioctl_dev, bit 15. ABI 6 (6.12):
// the abstract UNIX socket and signal scopes, and `scoped`. ABI 7 (6.15):
// audit logging flags only, no new right.
constexpr AbiRights kDocumented[] = {
    {1, 0x1FFF, 0, 0, 8},    {2, 0x3FFF, 0, 0, 8},      {3, 0x7FFF, 0, 0, 8},      {4, 0x7FFF, 0x3, 0, 16},
    {5, 0xFFFF, 0x3, 0, 16}, {6, 0xFFFF, 0x3, 0x3, 24}, {7, 0xFFFF, 0x3, 0x3, 24},
};

TEST(LandlockAbiTest, AsksEachAbiForWhatItsDocumentationLists) {
  for (const AbiRights& want : kDocumented) {
    SCOPED_TRACE("ABI " + std::to_string(want.abi));
    EXPECT_EQ(FilesystemRights(want.abi), want.filesystem);
    EXPECT_EQ(NetworkRights(want.abi), want.network);
    EXPECT_EQ(Scopes(want.abi), want.scopes);
    EXPECT_EQ(AttrSize(want.abi), want.attrSize);
  }
}

}  // namespace
}  // namespace confine::landlock
