// The receiver over small scripted streams: what it copies, what it reports,
// and how it closes.
#include "kavrel.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "stream_fakes.hpp"

namespace kavrel {
namespace {

using testsupport::RecordingWriter;
using testsupport::ScriptedRead;
using testsupport::ScriptedReader;

// A stream that plays back reads, records writes, and logs its close into a
// log shared with the other streams of a test.
class FakeStream final : public Stream {
 public:
  // closeLog may be null for tests that don't look at the close order. The log belongs to the test
  // and has to outlive the stream.
  FakeStream(std::string name, std::vector<std::string>* closeLog, std::vector<ScriptedRead> reads = {})
      : name_(std::move(name)), closeLog_(closeLog), reader_(std::move(reads)) {}
  stream::IoResult Read(std::span<std::byte> buffer) override { return reader_.Read(buffer); }
  stream::IoResult Write(std::span<const std::byte> data) override { return writer.Write(data); }
  // The name is logged before the hook runs, so a hook that throws still leaves its entry. The
  // returned error is there to show that Receiver::Close drops it.
  Error Close() override {
    if (closeLog_) closeLog_->push_back(name_);
    if (onClose) onClose();
    return Error::New("close failures are ignored");
  }
  int Reads() const { return reader_.reads; }

  RecordingWriter writer;
  // Runs inside Close when set. Tests use it to throw or to hold up the close sequence.
  std::function<void()> onClose;

 private:
  std::string name_;
  // Not owned, and appended to without a lock of its own. When several threads call
  // Receiver::Close, the receiver's mutex is what keeps the appends apart.
  std::vector<std::string>* closeLog_;
  ScriptedReader reader_;
};

// A receiver over `source` whose output is `destination` instead of the
// process's standard output.
std::unique_ptr<Receiver> ReceiverOver(std::shared_ptr<Stream> source, std::shared_ptr<Stream> destination) {
  // The buffer may go away when this function returns, because NewReceiver has by then taken its
  // own shared reference to the stream.
  auto buffer = NewReceiverBuffer(std::move(source));
  std::unique_ptr<Receiver> receiver = NewReceiver(*buffer);
  // This has to happen before Serve, which builds its binder from whatever output holds at that
  // moment. A later swap would leave the binder with the old stream.
  receiver->output = std::move(destination);
  return receiver;
}

// The same error is scripted as a read result and expected from Serve, which shows that a read
// failure comes back unaltered.
const Error kBroken = Error::New("read failed");

TEST(ReceiverServeTest, CopyOutcomes) {
  struct Case {
    const char* name;
    bool hasInbound = true;
    bool hasOutput = true;
    std::vector<ScriptedRead> reads = {};
    std::function<stream::IoResult(const std::string&)> answer = nullptr;  // null: every write succeeds whole
    std::string wantOutput = "";
    const Error* wantError = nullptr;  // by identity; null means absent
    // Counts the reads that reach the source. In the "several chunks" case it is 3 for two
    // scripted reads: the third finds the script used up and ends the copy.
    int wantReads = 0;
  };
  const Case cases[] = {
      {.name = "data and end of stream in one read",
       .reads = {{"hello", errors::EndOfStream()}},
       .wantOutput = "hello",
       .wantReads = 1},
      {.name = "several chunks then end",
       .reads = {{"ab", Error()}, {"cd", Error()}},
       .wantOutput = "abcd",
       .wantReads = 3},
      {.name = "read failure after data",
       .reads = {{"kept", Error()}, {"also", kBroken}},
       .wantOutput = "keptalso",
       .wantError = &kBroken,
       .wantReads = 2},
      {.name = "short write",
       .reads = {{"abcdef", Error()}},
       .answer =
           [](const std::string&) {
             // Claims 3 of the 6 bytes without an error. The fake still records all six, so the
             // expected output is the whole "abcdef" although the copy reports a short write.
             return stream::IoResult{3, Error()};
           },
       .wantOutput = "abcdef",
       .wantError = &errors::ShortWrite(),
       .wantReads = 1},
      {.name = "invalid write result",
       .reads = {{"abcdef", Error()}},
       .answer =
           [](const std::string&) {
             // A negative count is not something a writer can mean, so the copy has to report it
             // as an invalid result and not as a short write.
             return stream::IoResult{-7, Error()};
           },
       .wantOutput = "abcdef",
       .wantError = &errors::InvalidWriteResult(),
       .wantReads = 1},
      {.name = "absent inbound",
       .hasInbound = false,
       .wantOutput = "",
       .wantError = &errors::UnexpectedEndOfStream(),
       .wantReads = 0},
      {.name = "absent output",
       .hasOutput = false,
       .reads = {{"never read", Error()}},
       .wantOutput = "",
       .wantError = &errors::UnexpectedEndOfStream(),
       .wantReads = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<FakeStream>("inbound", nullptr, c.reads);
    auto destination = std::make_shared<FakeStream>("output", nullptr);
    destination->writer.answer = c.answer;
    // The fakes exist even when a case withholds them from the receiver, so the checks below can
    // still confirm that they were not touched. With an absent output, linking fails before the
    // first read, which is why that case expects 0 reads.
    auto receiver = ReceiverOver(c.hasInbound ? source : nullptr, c.hasOutput ? destination : nullptr);
    Error served = receiver->Serve();
    if (c.wantError) {
      EXPECT_TRUE(served.Is(*c.wantError)) << served.Message();
    } else {
      EXPECT_FALSE(served) << served.Message();
    }
    EXPECT_EQ(destination->writer.All(), c.wantOutput);
    EXPECT_EQ(source->Reads(), c.wantReads);
    // Receiver has no destructor that closes, so each case does it here. This also runs Close with
    // an absent inbound and an absent output.
    receiver->Close();
  }
}

TEST(ReceiverBindTest, BindingIsInstalledFirstAndWaitStepFollowsInbound) {
  std::vector<std::string> log;
  auto source = std::make_shared<FakeStream>("inbound", &log);
  auto destination = std::make_shared<FakeStream>("output", &log);
  auto receiver = ReceiverOver(source, destination);

  // The construction-time step keeps what it captured, whatever inbound becomes.
  receiver->inbound = nullptr;
  // NewReceiver's step captured the stream itself, so clearing the member doesn't affect it.
  EXPECT_EQ(receiver->wait().stream, source);
  receiver->inbound = source;

  auto binder = NewReceiverStdoutBinder(destination);
  // The binder is passed as a shared copy, so the test can still compare it with the one the
  // receiver stored.
  auto [error, stream] = receiver->OnBindSystemIO(binder);
  EXPECT_FALSE(error);
  EXPECT_EQ(stream, source);
  EXPECT_EQ(receiver->binding, binder);
  EXPECT_EQ(receiver->output, destination);
  EXPECT_EQ(binder->RWC(), destination);

  // The linked step looks at inbound when it runs.
  receiver->inbound = nullptr;
  // The linked step holds a plain pointer to the receiver, so it may run only while the receiver
  // is alive, as it is here.
  WaitResult waited = receiver->wait();
  EXPECT_EQ(waited.stream, nullptr);
  EXPECT_TRUE(waited.error.Is(errors::UnexpectedEndOfStream()));
}

// LinkTo replaces the wait step before it tries the output. A failed output link therefore leaves
// the receiver half linked: new wait step, old output.
TEST(ReceiverBindTest, FailedOutputLinkLeavesOutputButReplacesWait) {
  auto source = std::make_shared<FakeStream>("inbound", nullptr);
  auto destination = std::make_shared<FakeStream>("output", nullptr);
  auto receiver = ReceiverOver(source, destination);
  auto binder = NewReceiverStdoutBinder(nullptr);
  auto [error, stream] = receiver->OnBindSystemIO(binder);
  EXPECT_TRUE(error.Is(errors::UnexpectedEndOfStream()));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(receiver->binding, binder);  // stored although linking failed
  EXPECT_EQ(receiver->output, destination);
  // Clearing inbound tells the two steps apart. The construction-time step would still yield the
  // source without an error, while the binder's step reports unexpected end of stream.
  receiver->inbound = nullptr;
  EXPECT_TRUE(receiver->wait().error.Is(errors::UnexpectedEndOfStream()));  // the binder's step
  EXPECT_FALSE(binder->Close());                                            // nothing to close
}

TEST(ReceiverCloseTest, ClosesBindingOutputInboundInOrderOnce) {
  std::vector<std::string> log;
  auto source = std::make_shared<FakeStream>("inbound", &log, std::vector<ScriptedRead>{{"x", errors::EndOfStream()}});
  auto destination = std::make_shared<FakeStream>("output", &log);
  auto receiver = ReceiverOver(source, destination);
  // Serving first is what installs the binding. Without it the log would hold one "output" entry
  // instead of two.
  EXPECT_FALSE(receiver->Serve());
  std::string errorOutput = testsupport::CaptureStderr([&] {
    receiver->Close();
    receiver->Close();
  });
  // The binder's output is the receiver's output: it is closed twice, once through the binding.
  EXPECT_EQ(log, (std::vector<std::string>{"output", "output", "inbound"}));
  EXPECT_EQ(errorOutput, "");  // close errors are dropped silently
}

TEST(ReceiverCloseTest, NeverServedSkipsTheAbsentBinding) {
  std::vector<std::string> log;
  auto receiver =
      ReceiverOver(std::make_shared<FakeStream>("inbound", &log), std::make_shared<FakeStream>("output", &log));
  receiver->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"output", "inbound"}));

  std::vector<std::string> emptyLog;
  auto bare = ReceiverOver(nullptr, std::make_shared<FakeStream>("output", &emptyLog));
  // Serve fails at the wait step, after the binding has been stored and its output linked. Close
  // therefore still reaches the output twice, as it does after a successful run.
  EXPECT_TRUE(bare->Serve().Is(errors::UnexpectedEndOfStream()));
  bare->Close();  // the binding and output are closed; absent inbound is skipped
  EXPECT_EQ(emptyLog, (std::vector<std::string>{"output", "output"}));
}

TEST(ReceiverCloseTest, FailureInsideTheSequenceIsContainedAndSpendsTheGuard) {
  std::vector<std::string> log;
  auto source = std::make_shared<FakeStream>("inbound", &log);
  auto destination = std::make_shared<FakeStream>("output", &log);
  // The receiver is not served here, so it has no binding and the output is the first stream to be
  // closed. The exception then skips the inbound stream.
  destination->onClose = [] { throw std::runtime_error("output exploded"); };
  auto receiver = ReceiverOver(source, destination);
  std::string errorOutput = testsupport::CaptureStderr([&] {
    receiver->Close();
    receiver->Close();  // the guard stayed spent: the skipped close is not retried
  });
  EXPECT_EQ(errorOutput, "receiver close recovered: output exploded\n");
  // "output" is present because the fake logs before it throws. "inbound" is missing because the
  // second Close returns at the spent guard.
  EXPECT_EQ(log, (std::vector<std::string>{"output"}));
}

TEST(ReceiverCloseTest, FailureWithoutATextStillGetsOneLine) {
  auto destination = std::make_shared<FakeStream>("output", nullptr);
  // An int is not a std::exception, so this reaches the catch-all branch, which has no text to
  // quote.
  destination->onClose = [] { throw 42; };
  auto receiver = ReceiverOver(nullptr, destination);
  std::string errorOutput = testsupport::CaptureStderr([&] { receiver->Close(); });
  EXPECT_EQ(errorOutput, "receiver close recovered: unknown failure\n");
}

TEST(ReceiverCloseTest, ConcurrentCallersWaitForTheOneSequence) {
  std::vector<std::string> log;
  std::atomic<int> sequences{0};
  auto source = std::make_shared<FakeStream>("inbound", &log);
  auto destination = std::make_shared<FakeStream>("output", &log);
  // The hook runs with the receiver's mutex held, so sleeping here gives the other callers time to
  // arrive and block. The receiver is not served, so the output is closed once per sequence and
  // the counter equals the number of sequences.
  destination->onClose = [&] {
    ++sequences;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // keep the others waiting
  };
  auto receiver = ReceiverOver(source, destination);
  constexpr int kCallers = 8;
  // Atomic because several threads may raise it. Reading log in those threads needs no lock: the
  // appends are finished before the mutex is released, and each caller has held that mutex before
  // it returns. A caller that didn't wait could see 1 entry, or none, instead of 2.
  std::atomic<int> sawIncomplete{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      receiver->Close();
      // Whoever returns, returns after the whole sequence ran.
      if (log.size() != 2) ++sawIncomplete;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(sequences.load(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"output", "inbound"}));
  EXPECT_EQ(sawIncomplete.load(), 0);
}

TEST(StdioAdapterTest, CloseDoesNothingAndCallsForward) {
  std::vector<std::string> log;
  auto inner = std::make_shared<FakeStream>("inner", &log, std::vector<ScriptedRead>{{"abc", Error()}});
  stdioRWC adapter(inner, inner);
  // The inner stream's Close would return an error and add to the log. An absent error and an
  // empty log show that the call was not passed on.
  EXPECT_FALSE(adapter.Close());
  EXPECT_TRUE(log.empty());
  std::byte buffer[8];
  EXPECT_EQ(adapter.Read(buffer).count, 3);
  const char data[] = "xyz";
  // The array is 4 bytes long with its terminating zero, so the span is cut to 3 to keep the zero
  // out of the output.
  EXPECT_EQ(adapter.Write(std::as_bytes(std::span(data, 3))).count, 3);
  EXPECT_EQ(inner->writer.All(), "xyz");
  stdioRWC writeOnly(nullptr, inner);
  EXPECT_TRUE(writeOnly.Read(buffer).error.Is(errors::UnexpectedEndOfStream()));
}

TEST(EncryptionModeTest, OnlyNoneIsAccepted) {
  auto [mode, error] = ParseEncryptionMode("none");
  EXPECT_EQ(mode, "none");
  EXPECT_FALSE(error);
  // Near misses in case, surrounding blanks and a trailing newline. The comparison is byte for
  // byte with no trimming, so each of them is refused just like "tls" or an empty text.
  for (const char* refused : {"None", "NONE", " none", "none ", "", "tls", "none\n"}) {
    auto [refusedMode, refusal] = ParseEncryptionMode(refused);
    EXPECT_EQ(refusedMode, "") << refused;
    EXPECT_EQ(refusal.Message(), kNoEncryptionMessage) << refused;
  }
  // Pins the length of the refusal text. A rewording that changes it has to change this number
  // too.
  EXPECT_EQ(kNoEncryptionMessage.size(), 93u);
}

}  // namespace
}  // namespace kavrel
