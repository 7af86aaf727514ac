// Integrity soak: gigabytes through each mode, every byte that comes out
// compared with the pattern that went in. A single lost, doubled or
// reordered chunk anywhere in the stream shows as a mismatch or a wrong count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "evidence.hpp"
#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSoakBytes = 8ull << 30;
constexpr std::size_t kChunk = 1 << 20;
// Pipes sized like the chunks, so the copy is not held to 64 KiB steps.
constexpr int kPipeSize = 1 << 20;

class SoakTest : public testing::TestWithParam<Mode> {};

TEST_P(SoakTest, EightGibibytesArriveIntact) {
  const Mode mode = GetParam();
  Pipe out;
  ::fcntl(out.read.Get(), F_SETPIPE_SZ, kPipeSize);
  MemoryFile err;
  Session session = Open({.mode = mode, .out = out.write.Get(), .err = err.Descriptor()});
  out.write.Close();
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  if (mode == Mode::Stdio) ::fcntl(session.feed.Get(), F_SETPIPE_SZ, kPipeSize);

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  std::thread sender([&] {
    const PatternBuffer pattern(kChunk);
    while (sent < kSoakBytes) {
      const auto chunk = pattern.At(sent, kChunk);
      if (!WriteAll(session.feed.Get(), reinterpret_cast<const char*>(chunk.data()), chunk.size())) break;
      sent += chunk.size();
    }
    session.feed.Close();
  });

  PatternChecker arrived(kChunk);
  // Too long a stream to keep: the evidence of a failure is the first chunk
  // read with a wrong byte in it, beside what it should have been.
  Evidence evidence;
  std::vector<std::byte> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(out.read.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::uint64_t at = arrived.Checked();
    const bool goodBefore = arrived.Good();
    if (!arrived.Check({buffer.data(), static_cast<std::size_t>(n)}) && goodBefore) {
      const std::string chunk(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
      evidence.Keep("received-chunk.bin", chunk);
      evidence.Keep("sent-chunk.bin", PatternText(chunk.size(), at));
      evidence.Keep("chunk.txt", "the first chunk with a wrong byte: offset " + std::to_string(at) + ", " +
                                     std::to_string(chunk.size()) + " bytes, the first wrong byte at offset " +
                                     std::to_string(arrived.FirstMismatch()) + "\n");
    }
  }
  sender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Ending ending = WaitFor(session.pid, 60s);

  const double gib = static_cast<double>(arrived.Checked()) / (1ull << 30);
  std::printf("soak %s: %.2f GiB in %.1f s, %.2f GiB/s\n", Name(mode), gib, seconds, gib / seconds);
  RecordProperty("GiBPerSecond", std::to_string(gib / seconds));

  ExpectExit(ending, 0);
  EXPECT_EQ(err.Contents(), "");
  EXPECT_EQ(sent, kSoakBytes) << "the feed broke off";
  EXPECT_EQ(arrived.Checked(), sent);
  EXPECT_TRUE(arrived.Good()) << "byte " << arrived.FirstMismatch() << " is not what was sent";
}

INSTANTIATE_TEST_SUITE_P(BothModes, SoakTest, testing::Values(Mode::Tcp, Mode::Stdio),
                         [](const auto& info) { return std::string(Name(info.param)); });

// The checker has to see one reordered, lost, doubled or changed piece, or
// the soak above proves nothing; and it must not depend on how reads cut
// the stream.
TEST(PatternCheckerTest, SeesEachDamageAndIgnoresHowTheStreamWasCut) {
  const std::string data = PatternText(1 << 18);
  PatternChecker pieces(1 << 10);
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step % 1500 + 1) {
    pieces.Check(std::string_view(data).substr(at, step));
  }
  EXPECT_TRUE(pieces.Good()) << "byte " << pieces.FirstMismatch();
  EXPECT_EQ(pieces.Checked(), data.size());

  const std::size_t at = 100000;
  std::string swapped = data;
  std::swap_ranges(swapped.begin() + at, swapped.begin() + at + 32, swapped.begin() + at + 32);
  std::string lost = data;
  lost.erase(at, 32);
  std::string doubled = data;
  doubled.insert(at, data, at, 32);
  std::string flipped = data;
  flipped[at] ^= 1;
  for (const std::string* damaged : {&swapped, &lost, &doubled, &flipped}) {
    PatternChecker checker(1 << 16);
    EXPECT_FALSE(checker.Check(*damaged));
    // A doubled piece matches where it stands; what follows it does not.
    EXPECT_GE(checker.FirstMismatch(), at);
    EXPECT_LT(checker.FirstMismatch(), at + 64);
  }
}

}  // namespace
}  // namespace faults
