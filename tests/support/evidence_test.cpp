// The transfer check and its evidence: a damaged numbered stream must be
// reported region by region, each wrong piece with the offset it came from,
// and kept on disk; an intact one must leave nothing behind.
#include "evidence.hpp"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "in_child.hpp"

namespace testsupport {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// What `check` reported, caught: its failures' messages and its skips'.
struct Reported {
  std::vector<std::string> failures, skips;
};

template <typename Check>
Reported ReportedBy(Check check) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  Reported reported;
  for (int i = 0; i < results.size(); ++i) {
    const testing::TestPartResult& result = results.GetTestPartResult(i);
    (result.skipped() ? reported.skips : reported.failures).push_back(result.message());
  }
  return reported;
}

/// Runs `check` with its failures caught; their messages.
template <typename Check>
std::vector<std::string> FailuresOf(Check check) {
  return ReportedBy(check).failures;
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

// The known Multipath TCP fault is exactly what the argument for it covers:
// the stream numbered and of its length, and every differing piece a copy of
// a place more than a copy buffer ahead whose bytes also arrived there. The
// cases as captured pass; everything else, and above all what our own copy
// loop could do (a read lost and the next one written twice), does not.
TEST(KnownFaultTest, IsExactlyPiecesFromBeyondTheCopyBufferThatAlsoArrivedInPlace) {
  constexpr std::size_t kBuffer = 32768;
  const std::string sent = NumberedText(8 << 20);
  std::string unnumbered = sent;
  unnumbered.replace(0, 16, 16, 'x');
  // `received` with `length` bytes at `at` replaced by those sent at `from`.
  auto copied = [&](std::string received, std::size_t at, std::size_t length, std::size_t from) {
    return received.replace(at, length, sent.substr(from, length));
  };
  auto regions = [&](std::size_t count) {
    std::string received = sent;
    for (std::size_t i = 0; i < count; ++i) received = copied(std::move(received), i * 4096, 64, (4 << 20) + i * 4096);
    return received;
  };
  const std::string nc = copied(sent, 4813248, 2144, 5535648);
  struct Case {
    const char* name;
    const std::string& sent;
    std::string received;
    bool tolerated;
  };
  const Case cases[] = {
      {"nc as captured: 2144 bytes at 4813248 carry offset 5535648", sent, nc, true},
      {"socat as captured: 6768 bytes at 4797952 carry offset 5563792", sent, copied(sent, 4797952, 6768, 5563792),
       true},
      {"as first seen: 8 KiB at 16384 carry offset 65536", sent, copied(sent, 16384, 8192, 65536), true},
      {"a piece from one byte more than a buffer ahead", sent, copied(sent, 16384, 4096, 16384 + kBuffer + 1), true},
      {"a source that is not word-aligned", sent, copied(sent, 300000, 100, 500005), true},
      {"two such regions", sent, copied(nc, 4797952, 6768, 5563792), true},
      {"999 such regions", sent, regions(999), true},
      // What the rule leans on the one-buffer copy for: a copy that held
      // 32868 bytes could lose them and write the next 32868 twice, and that
      // would be tolerated (CopyBufferTest.HoldsAtMostOneBufferOfReadBytes).
      {"a loss of more than one buffer and the next bytes written twice: 32868 bytes at 65536 carry offset 98404", sent,
       copied(sent, 65536, kBuffer + 100, 65536 + kBuffer + 100), true},
      {"a read lost and the next written twice: 32 KiB at 65536 carry offset 98304", sent,
       copied(sent, 65536, kBuffer, 65536 + kBuffer), false},
      {"a piece from exactly a buffer ahead", sent, copied(sent, 16384, 4096, 16384 + kBuffer), false},
      {"a piece from within the buffer's reach", sent, copied(sent, 16384, 4096, 16384 + kBuffer - 1), false},
      {"a piece from earlier in the stream", sent, copied(sent, 65536, 4096, 0), false},
      {"bytes never sent just before a piece from far ahead, in one region: 8 zero bytes at 65536, "
       "then 4096 bytes from 200000 further on",
       sent, copied(std::string(sent).replace(65536, 8, 8, '\0'), 65544, 4096, 65544 + 200000), false},
      {"bytes that were never sent", sent, std::string(sent).replace(65536, 16, 16, '\0'), false},
      {"the fault beside bytes never sent", sent, std::string(nc).replace(300000, 16, 16, '\0'), false},
      {"one region whose pieces come from far and near", sent,
       copied(copied(sent, 16384, 4096, 200000), 16384 + 4096, 4096, 16384 + 4096 + 100), false},
      {"a chain: 100000 carries 300000, 300000 carries 500000", sent,
       copied(copied(sent, 100000, 4096, 300000), 300000, 4096, 500000), false},
      {"a source whose place carries, in part, another piece", sent,
       copied(copied(sent, 100000, 4096, 300000), 302048, 64, 400000), false},
      {"a run shifted by 40000 bytes", sent, copied(sent, 1000000, 200000, 1040000), false},
      {"1000 such regions", sent, regions(1000), false},
      {"the fault in a stream 8 bytes too long", sent, nc + sent.substr(0, 8), false},
      {"the fault in a stream 8 bytes too short", sent, nc.substr(0, nc.size() - 8), false},
      {"the fault in a stream that is not numbered", unnumbered, copied(unnumbered, 4813248, 2144, 5535648), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Region> differing = DifferingRegions(c.sent, c.received);
    EXPECT_EQ(IsKnownFault(KnownFault::kMultipathPiecesFromAhead, c.sent, c.received, differing), c.tolerated)
        << differing.size() << " regions";
    // Only a check that was told to may tolerate it.
    EXPECT_FALSE(IsKnownFault(KnownFault::kNone, c.sent, c.received, differing));
  }
}

// Tolerated, the fault skips the test, so that ctest counts it, with a
// reason that names it and the evidence folder; the evidence is kept, its
// first line marked for .ci/count-known-faults, with the counters the
// recorder held.
TEST_F(EvidenceTest, AToleratedFaultSkipsNamedAndKept) {
  const std::string sent = NumberedText(8 << 20);
  std::string received = sent;
  received.replace(4813248, 2144, sent.substr(5535648, 2144));
  const Reported reported = ReportedBy([&] {
    Evidence evidence;
    evidence.Keep("counters-changed.txt", "  srv MPTcpExtDSSCorruptionReset +0\n");
    ExpectSameBytes(sent, received, evidence, "standard output", KnownFault::kMultipathPiecesFromAhead);
  });
  EXPECT_TRUE(reported.failures.empty()) << reported.failures[0];
  ASSERT_EQ(reported.skips.size(), 1u);
  const std::string& reason = reported.skips[0];
  EXPECT_EQ(reason.rfind("KNOWN FAULT", 0), 0u) << reason;
  EXPECT_NE(reason.find("MPTcpExtDSSCorruptionReset +0"), std::string::npos) << reason;
  const std::size_t kept = reason.find("evidence kept in ");
  ASSERT_NE(kept, std::string::npos) << reason;
  const std::filesystem::path folder = reason.substr(kept + 17, reason.find('\n', kept) - kept - 17);
  EXPECT_EQ(folder.parent_path(), root_);
  std::ifstream differences(folder / "differences.txt");
  std::string first, all;
  std::getline(differences, first);
  EXPECT_EQ(first.rfind(kKnownFaultMark, 0), 0u) << first;
  EXPECT_NE(first.find("Multipath TCP"), std::string::npos) << first;
  for (std::string line; std::getline(differences, line);) all += line + "\n";
  EXPECT_NE(all.find("bytes at offset 4813248 (2144 bytes) carry the content of offset 5535648"), std::string::npos)
      << all;
  EXPECT_NE(all.find("MPTcpExtDSSCorruptionReset +0"), std::string::npos) << all;
  EXPECT_EQ(std::filesystem::file_size(folder / "received.bin"), sent.size());
  // Without the tolerance the fault as seen fails like any other difference.
  const Reported strict = ReportedBy([&] { ExpectSameBytes(sent, received); });
  EXPECT_EQ(strict.failures.size(), 1u);
  EXPECT_TRUE(strict.skips.empty());
}

// A repeated test keeps its pid, so its folder's name would repeat too.
TEST_F(EvidenceTest, EachEvidenceOfARepeatedTestKeepsAFolderOfItsOwn) {
  std::set<std::string> folders;
  for (int run = 0; run < 2; ++run) {
    Evidence evidence;
    evidence.Keep("run.txt", std::to_string(run));
    folders.insert(evidence.Save());
  }
  ASSERT_EQ(folders.size(), 2u);
  for (const std::string& folder : folders) EXPECT_EQ(std::filesystem::path(folder).parent_path(), root_) << folder;
}

// A test may make several transfers through one Evidence (a multipath test
// loses its opening path once cut, once silently). Each keeps a folder of its
// own, so a later transfer that fails cannot replace an earlier one's
// evidence, a known fault's mark included; a transfer leaves one only when
// the test failed while it ran, and holds only its own files. In a child,
// so that its failures are real failures of a test, left unreported.
TEST_F(EvidenceTest, EachTransferOfATestKeepsAFolderOfItsOwn) {
  const std::string sent = NumberedText(8 << 20);
  std::string pieceFromAhead = sent;
  pieceFromAhead.replace(4813248, 2144, sent.substr(5535648, 2144));
  std::string neverSent = sent;
  neverSent.replace(65536, 16, 16, '\0');
  const std::string child = InChild([&] {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) {
      return std::string("cannot silence the child\n");
    }
    Evidence evidence;
    auto transfer = [&](int number, const std::string& received) {
      evidence.Keep("transfer.txt", std::to_string(number));
      ExpectSameBytes(sent, received, evidence, "standard output", KnownFault::kMultipathPiecesFromAhead);
    };
    transfer(1, pieceFromAhead);  // the known fault: skipped, kept
    transfer(2, neverSent);       // failed, kept
    transfer(3, sent);            // delivered...
    ADD_FAILURE() << "...but something else of that transfer failed";
    transfer(4, sent);  // delivered, and nothing else failed
    return std::string();
  });
  ASSERT_EQ(child, "");

  std::map<std::string, std::filesystem::path> folders;  // by transfer
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    std::ifstream number(entry.path() / "transfer.txt");
    std::string line;
    std::getline(number, line);
    EXPECT_TRUE(folders.emplace(line, entry.path()).second) << "two folders hold transfer " << line;
  }
  ASSERT_EQ(folders.size(), 3u);
  ASSERT_TRUE(folders.contains("1") && folders.contains("2") && folders.contains("3")) << folders.begin()->first;
  auto firstLine = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  };
  EXPECT_EQ(firstLine(folders["1"] / "differences.txt").rfind(kKnownFaultMark, 0), 0u);
  EXPECT_EQ(firstLine(folders["2"] / "differences.txt").rfind("standard output differs", 0), 0u);
  EXPECT_EQ(ReadFile(folders["1"] / "received.bin"), pieceFromAhead);
  EXPECT_EQ(ReadFile(folders["2"] / "received.bin"), neverSent);
  EXPECT_FALSE(std::filesystem::exists(folders["3"] / "differences.txt"));
  // The first transfer's folder keeps the test's name; the others add their number.
  EXPECT_EQ(folders["1"].filename().string().find("-transfer-"), std::string::npos) << folders["1"];
  EXPECT_TRUE(folders["2"].filename().string().ends_with("-transfer-2")) << folders["2"];
  EXPECT_TRUE(folders["3"].filename().string().ends_with("-transfer-3")) << folders["3"];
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
  received[1050] = sent[1050];  // one byte equal by chance: same region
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
