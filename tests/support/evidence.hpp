// What a test keeps when it fails, so that a failure seen once, on a CI
// machine, can still be studied afterwards: files held in memory while the
// test runs and written to the test's evidence folder only if it fails.
//
// The folder is $SERVER_TEST_EVIDENCE/<suite>.<test>-<pid>, or, without that
// variable, test-evidence/<suite>.<test>-<pid> in the build tree; a failure
// message names it.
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pattern.hpp"
#include "process.hpp"

#ifndef TESTSUPPORT_EVIDENCE_DIR
#define TESTSUPPORT_EVIDENCE_DIR "test-evidence"
#endif

namespace testsupport {

/// This test's evidence folder (not made yet).
inline std::filesystem::path EvidenceFolder() {
  const char* chosen = std::getenv("SERVER_TEST_EVIDENCE");
  const std::filesystem::path root = chosen && *chosen ? chosen : TESTSUPPORT_EVIDENCE_DIR;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside-a-test";
  std::replace(name.begin(), name.end(), '/', '_');
  // The pid keeps the evidence of a repeated test apart from the run before.
  return root / (name + "-" + std::to_string(::getpid()));
}

/// Files held for the evidence folder. Safe to fill from several threads.
class Evidence {
 public:
  Evidence() = default;
  Evidence(const Evidence&) = delete;
  Evidence& operator=(const Evidence&) = delete;
  /// A test that failed leaves what was held, whoever noticed the failure.
  ~Evidence() {
    if (!testing::Test::HasFailure()) return;
    const std::string where = Save();
    std::fprintf(stderr, "evidence of this failure: %s\n", where.c_str());
  }

  /// Holds `contents` as the file `name`, replacing what was held under it.
  void Keep(const std::string& name, std::string contents) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(contents);
    written_.erase(name);
  }

  /// Adds `text` to the end of the file `name`, unless that file already
  /// holds `bound` bytes: a long run keeps its first samples, not all.
  void Append(const std::string& name, std::string_view text, std::size_t bound = 4 << 20) {
    std::lock_guard lock(mutex_);
    std::string& file = files_[name];
    if (file.size() < bound) file.append(text.substr(0, bound - file.size()));
    written_.erase(name);
  }

  /// Writes what is held and not yet written into the evidence folder;
  /// the folder's path, or why it could not be written.
  std::string Save() {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) folder_ = EvidenceFolder();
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

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> written_;
  std::filesystem::path folder_;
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

/// Where the bytes of `region` in `received` came from, one line a piece:
/// "bytes at offset X (L bytes) carry the content of offset Y", or carry
/// no word of the stream at all. Only numbered streams can be read so.
inline std::string DescribeSources(std::string_view sent, std::string_view received, Region region) {
  // The source of the word at `at`, when it is a word of `sent` itself.
  auto source = [&](std::size_t at) -> std::optional<std::uint64_t> {
    if (at + 8 > received.size()) return std::nullopt;
    auto offset = NumberedSource(received.data() + at);
    if (!offset || *offset + 8 > sent.size() || std::memcmp(sent.data() + *offset, received.data() + at, 8) != 0) {
      return std::nullopt;
    }
    return offset;
  };
  std::string lines;
  auto piece = [&](std::uint64_t at, std::uint64_t length, std::optional<std::uint64_t> from) {
    lines += "  bytes at offset " + std::to_string(at) + " (" + std::to_string(length) + " bytes) ";
    if (!from) {
      lines += "carry no word of what was sent\n";
      return;
    }
    lines += "carry the content of offset " + std::to_string(*from) + " (" +
             std::to_string(*from > at ? *from - at : at - *from) + " bytes " +
             (*from > at ? "later" : "earlier") + " in the stream)\n";
  };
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
    if (start > unknownFrom) piece(unknownFrom, start - unknownFrom, std::nullopt);
    std::uint64_t length = 0;
    while (start + length < end && *from + length < sent.size() && sent[*from + length] == received[start + length]) {
      ++length;
    }
    piece(start, length, from);
    at = unknownFrom = start + length;
  }
  if (end > unknownFrom) piece(unknownFrom, end - unknownFrom, std::nullopt);
  return lines;
}

/// Whether `bytes` begin as a numbered stream does.
inline bool LooksNumbered(std::string_view bytes) {
  return bytes.size() >= 16 && NumberedSource(bytes.data()) == 0u && NumberedSource(bytes.data() + 8) == 8u;
}

/// Expects `received` (what `what` holds) to be exactly `sent`. When it is
/// not, the test fails with the lengths, the differing regions and, for a
/// numbered stream, where their bytes came from; `evidence` keeps sent.bin,
/// received.bin and differences.txt, and the message names its folder.
inline void ExpectSameBytes(std::string_view sent, std::string_view received, Evidence& evidence,
                            std::string_view what = "standard output") {
  if (sent == received) return;
  const std::vector<Region> regions = DifferingRegions(sent, received);
  const bool numbered = LooksNumbered(sent);
  std::string report = std::string(what) + " differs from the bytes sent: " + std::to_string(sent.size()) +
                       " bytes sent, " + std::to_string(received.size()) + " received\n";
  if (received.size() != sent.size()) {
    report += "the last " + std::to_string(std::max(sent.size(), received.size()) - std::min(sent.size(), received.size())) +
              (received.size() > sent.size() ? " bytes received were never sent\n" : " bytes sent never arrived\n");
  }
  report += std::to_string(regions.size()) + (regions.size() == 1000 ? " or more" : "") +
            " differing regions over the length both share\n";
  constexpr std::size_t kShown = 20;  // in the message; the file has them all
  std::string shown = report;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::string line = "offset " + std::to_string(regions[i].offset) + ", " + std::to_string(regions[i].length) +
                       " bytes\n";
    if (numbered) line += DescribeSources(sent, received, regions[i]);
    report += line;
    if (i < kShown) shown += line;
  }
  if (!numbered && !regions.empty()) report += "(the bytes sent are not numbered, so where they came from is not read)\n";
  if (regions.size() > kShown) shown += "... (all in differences.txt)\n";
  evidence.Keep("differences.txt", report);
  evidence.Keep("sent.bin", std::string(sent));
  evidence.Keep("received.bin", std::string(received));
  const std::string folder = evidence.Save();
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
                               std::string_view sent, Evidence& evidence) {
  ExpectExit(ending, 0);
  EXPECT_EQ(errors, "");
  evidence.Keep("server.txt", Describe(ending) + "; standard error:\n" + errors);
  ExpectSameBytes(sent, received, evidence);
}

inline void ExpectDeliveredAll(const Ending& ending, const std::string& errors, std::string_view received,
                               std::string_view sent) {
  Evidence evidence;
  ExpectDeliveredAll(ending, errors, received, sent, evidence);
}

}  // namespace testsupport
