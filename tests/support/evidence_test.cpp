// The transfer check and its evidence: a damaged numbered stream must be
// reported region by region, each wrong piece with the offset it came from,
// and kept on disk; an intact one must leave nothing behind.
#include "evidence.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

// The known Multipath TCP fault is named, not failed on, only when every
// differing piece carries a place of the stream more than a copy buffer
// ahead; anything else about the difference still fails.
TEST_F(EvidenceTest, ToleratesOnlyPiecesFromBeyondTheCopyBuffer) {
  const std::string sent = NumberedText(1 << 20);
  struct Case {
    const char* name;
    std::string received;
    bool tolerated;
  };
  auto replaced = [&](std::size_t at, std::size_t length, std::string piece) {
    std::string received = sent;
    received.replace(at, length, piece);
    return received;
  };
  const std::string shorter = sent.substr(0, sent.size() - 8);
  const Case cases[] = {
      {"as seen: 8 KiB at 16384 carry offset 65536", replaced(16384, 8192, sent.substr(65536, 8192)), true},
      {"a piece from just past the buffer", replaced(16384, 4096, sent.substr(16384 + 32768, 4096)), true},
      {"a piece from within the buffer's reach", replaced(16384, 4096, sent.substr(16384 + 32767, 4096)), false},
      {"a piece from earlier in the stream", replaced(65536, 4096, sent.substr(0, 4096)), false},
      {"bytes that were never sent", replaced(65536, 16, std::string(16, '\0')), false},
      {"the fault beside bytes never sent",
       replaced(300000, 16, std::string(16, '\0')).replace(16384, 8192, sent.substr(65536, 8192)), false},
      {"a stream cut short", shorter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> failures = FailuresOf([&] {
      Evidence evidence;
      ExpectSameBytes(sent, c.received, evidence, "standard output", KnownFault::kMultipathPiecesFromAhead);
    });
    EXPECT_EQ(failures.empty(), c.tolerated) << (failures.empty() ? "" : failures[0]);
  }
  // Tolerated, it is still named and kept.
  std::filesystem::remove_all(root_);
  EXPECT_TRUE(FailuresOf([&] {
                Evidence evidence;
                ExpectSameBytes(sent, cases[0].received, evidence, "standard output",
                                KnownFault::kMultipathPiecesFromAhead);
              }).empty());
  std::size_t kept = 0;
  for (const auto& folder : std::filesystem::directory_iterator(root_)) {
    std::ifstream differences(folder.path() / "differences.txt");
    std::string first;
    std::getline(differences, first);
    EXPECT_EQ(first.rfind("KNOWN FAULT: Multipath TCP", 0), 0u) << first;
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "received.bin"), sent.size());
    ++kept;
  }
  EXPECT_EQ(kept, 1u);
  // Without the tolerance the fault as seen fails like any other difference.
  EXPECT_EQ(FailuresOf([&] { ExpectSameBytes(sent, cases[0].received); }).size(), 1u);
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
