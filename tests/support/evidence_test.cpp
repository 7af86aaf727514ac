// The transfer check and its evidence: a damaged numbered stream must be
// reported region by region, each wrong piece with the offset it came from,
// and kept on disk; an intact one must leave nothing behind.
#include "evidence.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {
namespace {

/// Runs `check` with its failures caught; their messages.
template <typename Check>
std::vector<std::string> FailuresOf(Check check) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                       &results);
    check();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

class EvidenceTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("evidence-test-" + std::to_string(::getpid()));
    ::setenv("SERVER_TEST_EVIDENCE", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SERVER_TEST_EVIDENCE");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};

TEST_F(EvidenceTest, NamesWhereEachWrongPieceCameFromAndKeepsBothStreams) {
  const std::string sent = NumberedText(1 << 20);
  std::string received = sent;
  // A 16 KiB piece that carries a later piece of the stream (a chunk
  // delivered at the wrong place), a few bytes that are no word of the
  // stream, and a piece from a source that is not word-aligned.
  received.replace(16384, 16384, sent.substr(81920, 16384));
  received.replace(200003, 13, 13, '\0');
  received.replace(300000, 100, sent.substr(500005, 100));

  const std::vector<std::string> failures = FailuresOf([&] { ExpectSameBytes(sent, received); });

  ASSERT_EQ(failures.size(), 1u);
  const std::string& message = failures[0];
  EXPECT_NE(message.find("1048576 bytes sent, 1048576 received"), std::string::npos) << message;
  EXPECT_NE(message.find("3 differing regions"), std::string::npos) << message;
  EXPECT_NE(message.find("offset 16384, 16384 bytes\n"
                         "  bytes at offset 16384 (16384 bytes) carry the content of offset 81920 "
                         "(65536 bytes later in the stream)"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("bytes at offset 200003 (13 bytes) carry no word of what was sent"), std::string::npos)
      << message;
  EXPECT_NE(message.find("bytes at offset 300000 (100 bytes) carry the content of offset 500005"), std::string::npos)
      << message;
  const std::size_t kept = message.find("evidence kept in ");
  ASSERT_NE(kept, std::string::npos) << message;
  const std::filesystem::path folder = message.substr(kept + 17);
  EXPECT_EQ(folder.parent_path(), root_);
  EXPECT_EQ(std::filesystem::file_size(folder / "sent.bin"), sent.size());
  EXPECT_EQ(std::filesystem::file_size(folder / "received.bin"), received.size());
  EXPECT_GT(std::filesystem::file_size(folder / "differences.txt"), 0u);
}

TEST_F(EvidenceTest, SaysWhichEndOfAStreamOfTheWrongLengthIsMissing) {
  const std::string sent = PatternText(100000);
  const std::vector<std::string> shortened = FailuresOf([&] { ExpectSameBytes(sent, sent.substr(0, 99000)); });
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_NE(shortened[0].find("the last 1000 bytes sent never arrived"), std::string::npos) << shortened[0];
  EXPECT_NE(shortened[0].find("0 differing regions"), std::string::npos) << shortened[0];
  // Not numbered: regions only.
  std::string damaged = sent;
  damaged[5] = static_cast<char>(~damaged[5]);
  const std::vector<std::string> unnumbered = FailuresOf([&] { ExpectSameBytes(sent, damaged); });
  ASSERT_EQ(unnumbered.size(), 1u);
  EXPECT_NE(unnumbered[0].find("offset 5, 1 bytes"), std::string::npos) << unnumbered[0];
}

TEST_F(EvidenceTest, AnIntactStreamPassesAndLeavesNothing) {
  const std::string sent = NumberedText(300000);
  EXPECT_TRUE(FailuresOf([&] { ExpectSameBytes(sent, sent); }).empty());
  EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST(DifferingRegionsTest, ChanceMatchesInsideARegionDoNotSplitIt) {
  const std::string sent = NumberedText(10000);
  std::string received = sent;
  for (std::size_t i = 1000; i < 1100; ++i) received[i] = static_cast<char>(~received[i]);
  received[1050] = sent[1050];   // one byte equal by chance: same region
  for (std::size_t i = 5000; i < 5004; ++i) received[i] = static_cast<char>(~received[i]);
  const std::vector<Region> regions = DifferingRegions(sent, received);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].offset, 1000u);
  EXPECT_EQ(regions[0].length, 100u);
  EXPECT_EQ(regions[1].offset, 5000u);
  EXPECT_EQ(regions[1].length, 4u);
}

TEST(NumberedTextTest, EveryWordIsItsOwnOffset) {
  const std::string bytes = NumberedText(1 << 16);
  for (std::uint64_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    ASSERT_EQ(NumberedSource(bytes.data() + offset), offset);
  }
  const std::string zeros(8, '\0');
  EXPECT_EQ(NumberedSource(zeros.data()), std::nullopt);
}

}  // namespace
}  // namespace testsupport
