// Integrity soak: gigabytes through each mode, with a running digest of
// what was sent and of what came out. A single lost, doubled or reordered
// chunk anywhere in the stream changes the digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using testsupport::Ending;
using testsupport::MemoryFile;

constexpr std::uint64_t kSoakBytes = 8ull << 30;
constexpr std::size_t kChunk = 1 << 20;
// Pipes sized like the chunks, so the copy is not held to 64 KiB steps.
constexpr int kPipeSize = 1 << 20;

class SoakTest : public testing::TestWithParam<Mode> {};

TEST_P(SoakTest, EightGibibytesArriveIntact) {
  const Mode mode = GetParam();
  Pipe out;
  ::fcntl(out.read, F_SETPIPE_SZ, kPipeSize);
  MemoryFile err;
  Session session = Open({.mode = mode, .out = out.write, .err = err.Descriptor()});
  out.CloseWrite();
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  if (mode == Mode::Stdio) ::fcntl(session.feed.fd, F_SETPIPE_SZ, kPipeSize);

  const auto start = std::chrono::steady_clock::now();
  StreamDigest sent;
  std::thread sender([&] {
    WordPattern pattern(0x5eed0000u + static_cast<unsigned>(mode));
    std::vector<char> buffer(kChunk);
    while (sent.Total() < kSoakBytes) {
      pattern.Fill(buffer.data(), buffer.size());
      sent.Update(buffer.data(), buffer.size());
      if (!WriteAll(session.feed.fd, buffer.data(), buffer.size())) break;
    }
    session.feed.Close();
  });

  StreamDigest arrived;
  std::vector<char> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(out.read, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    arrived.Update(buffer.data(), static_cast<std::size_t>(n));
  }
  sender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Ending ending = testsupport::WaitFor(session.pid, 60s);

  const double gib = static_cast<double>(arrived.Total()) / (1ull << 30);
  std::printf("soak %s: %.2f GiB in %.1f s, %.2f GiB/s\n", Name(mode), gib, seconds, gib / seconds);
  RecordProperty("GiBPerSecond", std::to_string(gib / seconds));

  EXPECT_TRUE(ending.exited && ending.status == 0) << Describe(ending);
  EXPECT_EQ(err.Contents(), "");
  EXPECT_EQ(sent.Total(), kSoakBytes) << "the feed broke off";
  EXPECT_EQ(arrived.Total(), sent.Total());
  EXPECT_EQ(arrived.Finish(), sent.Finish()) << "what arrived is not what was sent";
}

INSTANTIATE_TEST_SUITE_P(BothModes, SoakTest, testing::Values(Mode::Tcp, Mode::Stdio),
                         [](const auto& info) { return std::string(Name(info.param)); });

// The digest has to see one reordered, lost or doubled piece, or the soak
// above proves nothing; and it must not depend on how reads cut the stream.
TEST(StreamDigestTest, SeesEachDamageAndIgnoresHowTheStreamWasCut) {
  std::string data(1 << 16, '\0');
  WordPattern(7).Fill(data.data(), data.size());
  auto digest = [](const std::string& bytes) {
    StreamDigest d;
    d.Update(bytes.data(), bytes.size());
    return d.Finish();
  };
  StreamDigest pieces;
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step % 97 + 1) {
    pieces.Update(data.data() + at, std::min(step, data.size() - at));
  }
  EXPECT_EQ(pieces.Finish(), digest(data));

  const std::size_t at = 4096;
  std::string swapped = data;
  std::swap_ranges(swapped.begin() + at, swapped.begin() + at + 32, swapped.begin() + at + 32);
  std::string lost = data;
  lost.erase(at, 32);
  std::string doubled = data;
  doubled.insert(at, data, at, 32);
  std::string flipped = data;
  flipped[at] ^= 1;
  for (const std::string* damaged : {&swapped, &lost, &doubled, &flipped}) {
    EXPECT_NE(digest(*damaged), digest(data));
  }
}

}  // namespace
}  // namespace faults
