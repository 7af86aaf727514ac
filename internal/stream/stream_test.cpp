// The chunked copy: its outcomes for every kind of read and write result,
// its one buffer and chunk size, and the hand-over to a self-copying source.
#include "stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "stream_fakes.hpp"

namespace stream {
namespace {

using testsupport::RecordingWriter;
using testsupport::ScriptedRead;
using testsupport::ScriptedReader;

const errors::Error kBoom = errors::Error::New("boom");

struct CopyCase {
  const char* name;
  std::vector<ScriptedRead> reads;
  std::function<IoResult(const std::string&)> answer;
  std::string wantWritten;  // what the writer was handed, in order
  std::int64_t wantCount;
  const errors::Error* wantError;  // identity, when the error has one to compare
  std::string wantText;            // empty: no error
};

TEST(CopyBufferTest, Outcomes) {
  const errors::Error none;
  // A table, aligned by hand.
  // clang-format off
  const CopyCase cases[] = {
      {"end of stream alone", {{"", errors::EndOfStream()}}, nullptr, "", 0, nullptr, ""},
      {"data and end of stream in one read", {{"abc", errors::EndOfStream()}}, nullptr, "abc", 3, nullptr, ""},
      {"empty reads are skipped", {{"a", none}, {"", none}, {"b", none}}, nullptr, "ab", 2, nullptr, ""},
      {"read failure after data keeps the data", {{"ab", none}, {"c", kBoom}}, nullptr, "abc", 3, &kBoom, "boom"},
      {"short write",
       {{"abcd", none}},
       [](const std::string&) { return IoResult{2, errors::Error()}; },
       "abcd", 2, &errors::ShortWrite(), "short write"},
      {"write failure wins over a short count",
       {{"abcd", none}},
       [](const std::string&) { return IoResult{1, kBoom}; },
       "abcd", 1, &kBoom, "boom"},
      {"negative count is invalid",
       {{"abcd", none}},
       [](const std::string&) { return IoResult{-1, errors::Error()}; },
       "abcd", 0, &errors::InvalidWriteResult(), "invalid write result"},
      {"count above the chunk is invalid",
       {{"abcd", none}},
       [](const std::string&) { return IoResult{5, errors::Error()}; },
       "abcd", 0, &errors::InvalidWriteResult(), "invalid write result"},
      {"an invalid count keeps the writer's own error",
       {{"abcd", none}},
       [](const std::string&) { return IoResult{9, kBoom}; },
       "abcd", 0, &kBoom, "boom"},
      {"a read claiming more than the buffer is refused before any write",
       {{"x", none, static_cast<std::int64_t>(kCopyBufferSize) + 1}},
       nullptr, "", 0, nullptr, "invalid read result"},
  };
  // clang-format on
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader(c.reads);
    RecordingWriter writer;
    writer.answer = c.answer;
    IoResult result = CopyBuffer(writer, reader);
    EXPECT_EQ(writer.All(), c.wantWritten);
    EXPECT_EQ(result.count, c.wantCount);
    if (c.wantText.empty()) {
      EXPECT_FALSE(result.error) << result.error.Message();
    } else {
      if (c.wantError != nullptr) {
        EXPECT_TRUE(result.error.Is(*c.wantError)) << result.error.Message();
      }
      EXPECT_EQ(result.error.Message(), c.wantText);
    }
  }
}

// A copy longer than 4 GiB counts every byte: a 32-bit count (size_t or
// long on a 32-bit target) would wrap here. The fakes hand over whole
// buffers without touching their bytes, so this runs in a blink even
// under an emulator.
TEST(CopyBufferTest, CountsPastFourGiB) {
  constexpr std::int64_t kWholeReads = (std::int64_t{1} << 32) / std::int64_t{kCopyBufferSize} + 1;
  constexpr std::int64_t kTail = 7;
  constexpr std::int64_t kWanted = kWholeReads * std::int64_t{kCopyBufferSize} + kTail;
  static_assert(kWanted > (std::int64_t{1} << 32));

  struct ChunkReader : Reader {
    std::int64_t left = kWholeReads;
    IoResult Read(std::span<std::byte> buffer) override {
      if (left-- > 0) return {static_cast<std::int64_t>(buffer.size()), errors::Error()};
      return {kTail, errors::EndOfStream()};
    }
  } reader;
  struct CountingWriter : Writer {
    std::uint64_t taken = 0;
    IoResult Write(std::span<const std::byte> data) override {
      taken += data.size();
      return {static_cast<std::int64_t>(data.size()), errors::Error()};
    }
  } writer;

  IoResult result = CopyBuffer(writer, reader);
  EXPECT_FALSE(result.error) << result.error.Message();
  EXPECT_EQ(result.count, kWanted);
  EXPECT_EQ(writer.taken, static_cast<std::uint64_t>(kWanted));
}

TEST(CopyBufferTest, EachReadBecomesExactlyOneWriteIntoTheWholeBuffer) {
  const std::string big(kCopyBufferSize, 'x');
  ScriptedReader reader({{big, errors::Error()}, {"tail", errors::Error()}, {"", errors::EndOfStream()}});
  RecordingWriter writer;
  IoResult result = CopyBuffer(writer, reader);
  EXPECT_FALSE(result.error);
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], big);
  EXPECT_EQ(writer.writes[1], "tail");
  for (std::size_t size : reader.bufferSizes) EXPECT_EQ(size, kCopyBufferSize);
}

// The promise to the reader of standard output, pinned by number rather than
// by the constant: writes of at most 32768 bytes, so 64 KiB waiting in a pipe
// leave in two writes of 32768, not one.
TEST(CopyBufferTest, SixtyFourKiBWaitingInAPipeLeaveInTwoWritesOf32768) {
  class PipeReader : public Reader {
   public:
    explicit PipeReader(int fd) : fd_(fd) {}
    IoResult Read(std::span<std::byte> buffer) override {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) return {0, n == 0 ? errors::EndOfStream() : errors::Error::New("read failed")};
      return {n, errors::Error()};
    }

   private:
    int fd_;
  };
  testsupport::Pipe pipe;
  const std::string waiting(65536, 'p');
  ASSERT_EQ(::write(pipe.write.Get(), waiting.data(), waiting.size()), 65536) << "the pipe holds 64 KiB";
  pipe.write = testsupport::Fd();
  PipeReader reader(pipe.read.Get());
  RecordingWriter writer;
  IoResult result = CopyBuffer(writer, reader);
  EXPECT_FALSE(result.error) << result.error.Message();
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0].size(), 32768u);
  EXPECT_EQ(writer.writes[1].size(), 32768u);
  EXPECT_EQ(writer.All(), waiting);
}

// The Multipath TCP tests tolerate a piece of the stream carrying bytes from
// more than one buffer further on (KnownFault in tests/support/evidence.hpp)
// because this copy cannot have read them when it wrote that piece: it holds
// at most one buffer, 32768 bytes, read and not yet written. With a second
// buffer or any read-ahead, a lost chunk and a repeated one would look like
// that kernel fault and pass. So whatever the reads offer, no more than 32768
// bytes are ever held, and (the copy's own contract, which keeps it so) no
// read starts while bytes of the one before are still unwritten.
TEST(CopyBufferTest, HoldsAtMostOneBufferOfReadBytes) {
  struct Ledger {
    std::int64_t read = 0, written = 0, mostHeld = 0, heldAtARead = 0;
  } ledger;
  // Whole buffers, more than a buffer waiting, short reads, single bytes and
  // nothing-yet, mixed; a read takes what fits in the buffer it is given.
  const std::int64_t sizes[] = {32768, 1, 100000, 32767, 0, 100, 32768, 32768, 5000, 1, 0, 32768};
  class CountingReader : public Reader {
   public:
    CountingReader(Ledger& ledger, std::span<const std::int64_t> sizes) : ledger_(ledger), sizes_(sizes) {}
    IoResult Read(std::span<std::byte> buffer) override {
      ledger_.heldAtARead = std::max(ledger_.heldAtARead, ledger_.read - ledger_.written);
      if (next_ == sizes_.size()) return {0, errors::EndOfStream()};
      const std::int64_t n = std::min(sizes_[next_++], static_cast<std::int64_t>(buffer.size()));
      ledger_.read += n;
      ledger_.mostHeld = std::max(ledger_.mostHeld, ledger_.read - ledger_.written);
      return {n, errors::Error()};
    }

   private:
    Ledger& ledger_;
    std::span<const std::int64_t> sizes_;
    std::size_t next_ = 0;
  } reader(ledger, sizes);
  class CountingWriter : public Writer {
   public:
    explicit CountingWriter(Ledger& ledger) : ledger_(ledger) {}
    IoResult Write(std::span<const std::byte> data) override {
      ledger_.written += static_cast<std::int64_t>(data.size());
      return {static_cast<std::int64_t>(data.size()), errors::Error()};
    }

   private:
    Ledger& ledger_;
  } writer(ledger);

  const IoResult result = CopyBuffer(writer, reader);
  EXPECT_FALSE(result.error) << result.error.Message();
  EXPECT_GE(ledger.read, 5 * 32768 + 32767 + 100 + 5000 + 2) << "every read was made";
  EXPECT_EQ(ledger.written, ledger.read);
  EXPECT_EQ(ledger.heldAtARead, 0) << "a read started before the bytes of the one before were all written";
  EXPECT_LE(ledger.mostHeld, 32768) << "the copy held more than one buffer of bytes read and not yet written";
}

TEST(CopyBufferTest, EndOfStreamIsRecognisedByIdentityOnly) {
  // A failure that merely reads "EOF" is a failure, not the end of the source.
  const errors::Error lookalike = errors::Error::New("EOF");
  ScriptedReader reader({{"x", lookalike}});
  RecordingWriter writer;
  IoResult result = CopyBuffer(writer, reader);
  EXPECT_TRUE(result.error.Is(lookalike));
}

class SelfCopyingReader : public Reader, public WriterTo {
 public:
  IoResult Read(std::span<std::byte>) override { return {0, errors::EndOfStream()}; }
  IoResult WriteTo(Writer&) override { return {42, errors::Error()}; }
};

TEST(CopyTest, LetsASelfCopyingSourceRunTheTransfer) {
  SelfCopyingReader reader;
  RecordingWriter writer;
  IoResult result = Copy(writer, reader);
  EXPECT_EQ(result.count, 42);
  EXPECT_TRUE(writer.writes.empty());
}

}  // namespace
}  // namespace stream
