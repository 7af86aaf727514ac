// What a test keeps when it fails, so that a failure seen once, on a CI
// machine, can still be studied afterwards: files held in memory while the
// test runs and written to the test's evidence folder only if it fails.
//
// The folder is $SERVER_TEST_EVIDENCE/<suite>.<test>-<pid>, or, without that
// variable, test-evidence/<suite>.<test>-<pid> in the build tree (-2, -3...
// added when a repeated run finds it taken), always as an absolute path; a
// failure message names it. A test that makes several transfers through one
// Evidence gets a folder for each: a transfer ends at its byte check
// (ExpectSameBytes), and what is held after that begins the next one, in
// <suite>.<test>-<pid>-transfer-2 and on.
//
// ExpectSameBytes is the one check that a transfer delivered exactly the
// bytes sent. On a difference it keeps both streams and a report of every
// differing region, and when the bytes sent were numbered (NumberedText,
// pattern.hpp) it says where each wrong byte came from: "bytes at offset X
// carry the content of offset Y".
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pattern.hpp"
#include "process.hpp"
#include "stream.hpp"

#ifndef TESTSUPPORT_EVIDENCE_DIR
#define TESTSUPPORT_EVIDENCE_DIR "test-evidence"
#endif

namespace testsupport {

/// This test's evidence folder (not made yet).
inline std::filesystem::path EvidenceFolder() {
  const char* chosen = std::getenv("SERVER_TEST_EVIDENCE");
  std::filesystem::path root = chosen && *chosen ? chosen : TESTSUPPORT_EVIDENCE_DIR;
  // Absolute, so that the path a test prints leads to the folder from
  // anywhere: .ci/count-known-faults finds each folder in ctest's log by it.
  std::error_code unknown;
  if (std::filesystem::path absolute = std::filesystem::absolute(root, unknown); !unknown) root = absolute;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
  std::replace(name.begin(), name.end(), '/', '_');
  // The pid keeps the evidence of a repeated test apart from the run before.
  return root / (name + "-" + std::to_string(::getpid()));
}

/// Files held for the evidence folder, transfer by transfer: a transfer's
/// files are kept before its byte check, and the first one kept after the
/// check begins the next transfer. Safe to fill from several threads.
class Evidence {
 public:
  Evidence() = default;
  Evidence(const Evidence&) = delete;
  Evidence& operator=(const Evidence&) = delete;
  /// A test that failed while the last transfer ran leaves what that
  /// transfer held, whoever noticed the failure.
  ~Evidence() {
    std::lock_guard lock(mutex_);
    if (!FailedSince(firstPart_)) return;
    const std::string where = SaveHeld();
    std::fprintf(stderr, "evidence of this failure: %s\n", where.c_str());
  }

  /// Holds `contents` as the file `name`, replacing what was held under it.
  void Keep(const std::string& name, std::string contents) {
    std::lock_guard lock(mutex_);
    BeginTransferIfEnded();
    files_[name] = std::move(contents);
    written_.erase(name);
  }

  /// What is held as the file `name`, or "" when nothing is.
  std::string Held(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(name);
    return found == files_.end() ? "" : found->second;
  }

  /// Adds `text` to the end of the file `name`, unless that file already
  /// holds `bound` bytes: a long run keeps its first samples, not all.
  void Append(const std::string& name, std::string_view text, std::size_t bound = 4 << 20) {
    std::lock_guard lock(mutex_);
    BeginTransferIfEnded();
    std::string& file = files_[name];
    if (file.size() < bound) file.append(text.substr(0, bound - file.size()));
    written_.erase(name);
  }

  /// Writes what is held and not yet written into this transfer's evidence
  /// folder; the folder's path, or why it could not be written.
  std::string Save() {
    std::lock_guard lock(mutex_);
    return SaveHeld();
  }

  /// The transfer's byte check was made (ExpectSameBytes): the next file
  /// held belongs to the next transfer. Until then, what the test still
  /// checks of this one (and keeps) is this one's.
  void EndTransfer() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  /// The number of results (failures, skips) the running test has had so far.
  static int PartsSoFar() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? test->result()->total_part_count() : 0;
  }

  /// Whether the running test failed at or after its result number `part`.
  static bool FailedSince(int part) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return testing::Test::HasFailure();
    const testing::TestResult& result = *test->result();
    for (int i = part; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).failed()) return true;
    }
    return false;
  }

  /// After a byte check, the first file held starts the next transfer: the
  /// one before keeps its folder (written now if the test failed during it
  /// and something is not on disk yet), and the next starts empty, with a
  /// folder of its own. A later transfer that fails so no longer replaces
  /// the evidence of an earlier one, a known fault's mark included.
  void BeginTransferIfEnded() {
    if (!ended_) return;
    if (FailedSince(firstPart_) && written_.size() < files_.size()) {
      const std::string where = SaveHeld();
      std::fprintf(stderr, "evidence of this failure: %s\n", where.c_str());
    }
    ended_ = false;
    ++transfer_;
    firstPart_ = PartsSoFar();
    files_.clear();
    written_.clear();
    folder_.clear();
  }

  std::string SaveHeld() {
    if (folder_.empty()) {
      std::filesystem::path base = EvidenceFolder();
      if (transfer_ > 1) base += "-transfer-" + std::to_string(transfer_);
      // A repeated run (--gtest_repeat) keeps its pid: a folder of its own
      // for each, so that no evidence replaces another's.
      folder_ = base;
      for (int next = 2; std::filesystem::exists(folder_); ++next) folder_ = base.string() + "-" + std::to_string(next);
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) return folder_.string() + " (not made: " + error.message() + ")";
    for (const auto& [name, contents] : files_) {
      if (written_.contains(name)) continue;
      std::ofstream file(folder_ / name, std::ios::binary | std::ios::trunc);
      file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      if (!file) return folder_.string() + " (" + name + " not written)";
      written_.insert(name);
    }
    return folder_.string();
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> written_;
  std::filesystem::path folder_;
  // The transfer under way (1 for the first), whether its byte check was
  // made, and the test's first result while it ran.
  int transfer_ = 1;
  bool ended_ = false;
  int firstPart_ = 0;
};

/// A run of bytes, by offset in the stream and length.
struct Region {
  std::uint64_t offset = 0, length = 0;
};

/// The regions where `received` differs from `sent`, over the length they
/// share, at most `limit` of them. Inside a region, a run of fewer than 16
/// equal bytes is taken for chance and does not end it.
inline std::vector<Region> DifferingRegions(std::string_view sent, std::string_view received,
                                            std::size_t limit = 1000) {
  constexpr std::size_t kChanceRun = 16, kBlock = 4096;
  const std::size_t shared = std::min(sent.size(), received.size());
  std::vector<Region> regions;
  std::size_t equalRun = 0;
  bool inRegion = false;
  for (std::size_t block = 0; block < shared; block += kBlock) {
    const std::size_t length = std::min(kBlock, shared - block);
    if (!inRegion && std::memcmp(sent.data() + block, received.data() + block, length) == 0) continue;
    for (std::size_t i = block; i < block + length; ++i) {
      if (sent[i] == received[i]) {
        if (inRegion && ++equalRun >= kChanceRun) inRegion = false;
        continue;
      }
      if (inRegion) {
        regions.back().length = i + 1 - regions.back().offset;
      } else {
        if (regions.size() == limit) return regions;
        regions.push_back({i, 1});
        inRegion = true;
      }
      equalRun = 0;
    }
  }
  return regions;
}

/// A piece of a differing region: its offset and length in `received`, and
/// the offset of `sent` its bytes are a copy of, or nothing when they carry
/// no word of what was sent.
struct Piece {
  std::uint64_t at = 0, length = 0;
  std::optional<std::uint64_t> from;
};

/// Where the bytes of `region` in `received` came from, piece by piece. Only
/// numbered streams can be read so.
inline std::vector<Piece> SourcePieces(std::string_view sent, std::string_view received, Region region) {
  // The source of the word at `at`, when it is a word of `sent` itself.
  auto source = [&](std::size_t at) -> std::optional<std::uint64_t> {
    if (at + 8 > received.size()) return std::nullopt;
    auto offset = NumberedSource(received.data() + at);
    if (!offset || *offset + 8 > sent.size() || std::memcmp(sent.data() + *offset, received.data() + at, 8) != 0) {
      return std::nullopt;
    }
    return offset;
  };
  std::vector<Piece> pieces;
  const std::uint64_t end = region.offset + region.length;
  std::uint64_t at = region.offset, unknownFrom = at;
  while (at < end) {
    // A word boundary of the source may lie anywhere in the first 8 bytes.
    std::optional<std::uint64_t> from;
    std::uint64_t start = at;
    for (std::uint64_t shift = 0; shift < 8 && at + shift < end && !from; ++shift) {
      if (auto found = source(at + shift); found && *found >= shift) {
        from = *found - shift;
        start = at;
        // The bytes before the word may belong to the source's word before it, or not.
        if (std::memcmp(sent.data() + *from, received.data() + at, shift) != 0) {
          from = *found;
          start = at + shift;
        }
      }
    }
    if (!from) {
      ++at;
      continue;
    }
    if (start > unknownFrom) pieces.push_back({unknownFrom, start - unknownFrom, std::nullopt});
    std::uint64_t length = 0;
    while (start + length < end && *from + length < sent.size() && sent[*from + length] == received[start + length]) {
      ++length;
    }
    pieces.push_back({start, length, from});
    at = unknownFrom = start + length;
  }
  if (end > unknownFrom) pieces.push_back({unknownFrom, end - unknownFrom, std::nullopt});
  return pieces;
}

/// The pieces of `region`, one line each: "bytes at offset X (L bytes)
/// carry the content of offset Y", or carry no word of the stream at all.
inline std::string DescribeSources(std::string_view sent, std::string_view received, Region region) {
  std::string lines;
  for (const Piece& piece : SourcePieces(sent, received, region)) {
    lines += "  bytes at offset " + std::to_string(piece.at) + " (" + std::to_string(piece.length) + " bytes) ";
    if (!piece.from) {
      lines += "carry no word of what was sent\n";
      continue;
    }
    const std::uint64_t from = *piece.from, at = piece.at;
    lines += "carry the content of offset " + std::to_string(from) + " (" +
             std::to_string(from > at ? from - at : at - from) + " bytes " + (from > at ? "later" : "earlier") +
             " in the stream)\n";
  }
  return lines;
}

/// Whether `bytes` begin as a numbered stream does.
inline bool LooksNumbered(std::string_view bytes) {
  return bytes.size() >= 16 && NumberedSource(bytes.data()) == 0u && NumberedSource(bytes.data() + 8) == 8u;
}

/// What a check may name rather than fail on: a fault seen outside this
/// program that the test cannot mend, and that it still reports in full.
enum class KnownFault {
  kNone,
  /// Over Multipath TCP (seen with kernel 6.18, from `mptcpize` senders while
  /// a path joined): the stream arrives at its full length, but pieces of it
  /// carry the content of a later place of the same stream, one that lies
  /// more than a copy buffer ahead, and that content also arrived at its own
  /// place. The receiver reads into one 32 KiB buffer and writes it before
  /// it reads again, so when it wrote those bytes it could not yet have read
  /// their source: the socket handed them over in the wrong place. Exactly
  /// one buffer ahead is not enough: a read lost and the next one written
  /// twice would look just so.
  ///
  /// The argument, and so this rule, holds only while the copy holds at most
  /// one buffer of bytes read and not yet written (stream::CopyBuffer, with
  /// writers that keep nothing back). It would not hold with a second buffer
  /// or any read-ahead: losing more than one buffer, say 32868 bytes, and
  /// then writing the next 32868 twice would put a piece from 32868 bytes
  /// ahead whose bytes also arrived in their own place, which is exactly
  /// what this rule tolerates. CopyBufferTest.HoldsAtMostOneBufferOfReadBytes
  /// (internal/stream/stream_test.cpp) fails if the copy ever holds more.
  kMultipathPiecesFromAhead,
};

/// Whether the difference of `received` from `sent` is exactly `fault`:
/// every differing piece, and nothing else, fits its description.
inline bool IsKnownFault(KnownFault fault, std::string_view sent, std::string_view received,
                         const std::vector<Region>& regions) {
  // DifferingRegions stops at 1000: past that, the whole difference was not seen.
  if (fault != KnownFault::kMultipathPiecesFromAhead || sent.size() != received.size() || regions.empty() ||
      regions.size() >= 1000 || !LooksNumbered(sent)) {
    return false;
  }
  for (const Region& region : regions) {
    for (const Piece& piece : SourcePieces(sent, received, region)) {
      if (!piece.from || *piece.from <= piece.at + stream::kCopyBufferSize) return false;
      // The source arrived where it belongs too; a chain or a shifted run,
      // where it did not, is a different fault, and perhaps this program's.
      if (*piece.from + piece.length > received.size() ||
          received.substr(*piece.from, piece.length) != sent.substr(*piece.from, piece.length)) {
        return false;
      }
    }
  }
  return true;
}

/// The first line of differences.txt for a tolerated fault: what
/// .ci/count-known-faults looks for.
inline constexpr std::string_view kKnownFaultMark = "KNOWN FAULT: ";

/// Expects `received` (what `what` holds) to be exactly `sent`. When it is
/// not, the test fails with the lengths, the differing regions and, for a
/// numbered stream, where their bytes came from; `evidence` keeps sent.bin,
/// received.bin and differences.txt, and the message names its folder. A
/// difference that is exactly `tolerated` does not fail the test: it is
/// reported as that known fault, loudly and with the same evidence, so that
/// a fault outside this program neither fails landings at random nor hides.
/// Either way the check ends the transfer that `evidence` holds (see Evidence).
inline void ExpectSameBytes(std::string_view sent, std::string_view received, Evidence& evidence,
                            std::string_view what = "standard output", KnownFault tolerated = KnownFault::kNone) {
  if (sent == received) {
    evidence.EndTransfer();
    return;
  }
  const std::vector<Region> regions = DifferingRegions(sent, received);
  const bool numbered = LooksNumbered(sent);
  std::string report = std::string(what) + " differs from the bytes sent: " + std::to_string(sent.size()) +
                       " bytes sent, " + std::to_string(received.size()) + " received\n";
  if (received.size() != sent.size()) {
    report += "the last " +
              std::to_string(std::max(sent.size(), received.size()) - std::min(sent.size(), received.size())) +
              (received.size() > sent.size() ? " bytes received were never sent\n" : " bytes sent never arrived\n");
  }
  report += std::to_string(regions.size()) + (regions.size() == 1000 ? " or more" : "") +
            " differing regions over the length both share\n";
  constexpr std::size_t kShown = 20;  // in the message; the file has them all
  std::string shown = report;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::string line =
        "offset " + std::to_string(regions[i].offset) + ", " + std::to_string(regions[i].length) + " bytes\n";
    if (numbered) line += DescribeSources(sent, received, regions[i]);
    report += line;
    if (i < kShown) shown += line;
  }
  if (!numbered && !regions.empty())
    report += "(the bytes sent are not numbered, so where they came from is not read)\n";
  if (regions.size() > kShown) shown += "... (all in differences.txt)\n";
  const bool known = IsKnownFault(tolerated, sent, received, regions);
  std::string counters;
  if (known) {
    // Which side to suspect: the counters the recorder (netns_recorder.hpp) kept.
    counters = evidence.Held("counters-changed.txt");
    report = std::string(kKnownFaultMark) +
             "Multipath TCP delivered pieces of the stream from more than a copy buffer ahead "
             "(docs/guide.md, \"Wrong bytes over Multipath TCP\")\n" +
             report + counters;
  }
  evidence.Keep("differences.txt", report);
  evidence.Keep("sent.bin", std::string(sent));
  evidence.Keep("received.bin", std::string(received));
  const std::string folder = evidence.Save();
  evidence.EndTransfer();
  if (known) {
    // A skip, so that ctest reports the test as skipped; its summary says
    // only "***Skipped", and this reason is in `ctest -V`, in
    // BUILD/Testing/Temporary/LastTest.log and in .ci/count-known-faults.
    // Any other failure of the test still fails it.
    GTEST_SKIP() << "KNOWN FAULT, not this program's: Multipath TCP handed over pieces of the stream from "
                    "more than a copy buffer ahead; evidence kept in "
                 << folder << "\n"
                 << shown << counters;
  }
  ADD_FAILURE() << shown << "evidence kept in " << folder;
}

/// The same, for a test that keeps no other evidence.
inline void ExpectSameBytes(std::string_view sent, std::string_view received,
                            std::string_view what = "standard output") {
  Evidence evidence;
  ExpectSameBytes(sent, received, evidence, what);
}

/// The ending of a run that delivered everything: exit 0, nothing on
/// standard error, and exactly the bytes that were sent.
inline void ExpectDeliveredAll(const Ending& ending, const std::string& errors, std::string_view received,
                               std::string_view sent, Evidence& evidence, KnownFault tolerated = KnownFault::kNone) {
  ExpectExit(ending, 0);
  EXPECT_EQ(errors, "");
  evidence.Keep("server.txt", Describe(ending) + "; standard error:\n" + errors);
  ExpectSameBytes(sent, received, evidence, "standard output", tolerated);
}

inline void ExpectDeliveredAll(const Ending& ending, const std::string& errors, std::string_view received,
                               std::string_view sent) {
  Evidence evidence;
  ExpectDeliveredAll(ending, errors, received, sent, evidence);
}

}  // namespace testsupport
