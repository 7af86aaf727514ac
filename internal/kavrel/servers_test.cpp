// The servers against real loopback clients, with standard output
// redirected to a file of the test's own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "fd.hpp"
#include "kavrel.hpp"
#include "loopback.hpp"
#include "pattern.hpp"

namespace kavrel {
namespace {

using testsupport::CaptureStdout;
using testsupport::ConnectOnce;
using testsupport::ConnectWhenListening;
using testsupport::Fd;
using testsupport::FreePort;
using testsupport::PatternBuffer;
using testsupport::PatternChecker;

// Sends `size` pattern bytes from a client thread, then ends the stream.
void SendPattern(const std::string& host, int port, std::size_t size) {
  // Pieces of this size don't line up with the receiver's 32768-byte chunks: one piece is three
  // chunks and 1699 bytes over, so chunk borders fall at shifting places in the pattern.
  constexpr std::size_t kPiece = 100'003;  // deliberately not a power of two
  Fd fd = ConnectWhenListening(host, port);
  ASSERT_TRUE(fd) << "server never listened";
  const PatternBuffer pattern(kPiece);
  // A size of 0 skips the loop, so the peer connects and ends the stream without sending. For 48
  // MiB it runs 504 times, and the last piece is 30,139 bytes.
  for (std::size_t sent = 0; sent < size;) {
    const auto piece = pattern.At(sent, std::min(size - sent, kPiece));
    ASSERT_TRUE(testsupport::WriteAll(fd.Get(), reinterpret_cast<const char*>(piece.data()), piece.size()));
    sent += piece.size();
  }
}

// Expects `received` to be the first `size` bytes of the pattern.
void ExpectPattern(const std::string& received, std::size_t size) {
  PatternChecker checker(1 << 20);
  // The checker isn't told how many bytes to expect, so a copy that was cut short is caught by the
  // size comparison that follows.
  EXPECT_TRUE(checker.Check(received)) << "byte " << checker.FirstMismatch() << " differs";
  EXPECT_EQ(received.size(), size);
}

// One client served to its end, by either entry point: the bytes come out
// unchanged and the server returns no error.
TEST(PlainTCPServerTest, ServesOnePeerToTheEnd) {
  struct Case {
    const char* name;
    const char* host;
    std::size_t size;
    bool onPort;  // RunTCPServerOnPort(port, "none") rather than RunPlainTCPServer("0.0.0.0:port")
  };
  const Case cases[] = {
      {"a long stream", "127.0.0.1", 48u << 20, false},  // far longer than the copy buffer
      {"an IPv6 peer", "::1", 100'000, true},
      {"an empty stream", "127.0.0.1", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = FreePort();
    Error served;
    std::string received = CaptureStdout([&] {
      // The client has to be running before the server is called, because that call blocks until a
      // peer has connected and finished.
      std::thread client(SendPattern, c.host, port, c.size);
      served = c.onPort ? RunTCPServerOnPort(static_cast<std::uint16_t>(port), "none")
                        : RunPlainTCPServer("0.0.0.0:" + std::to_string(port));
      client.join();
    });
    // Checked after the capture has ended: gtest prints failures to standard output, which inside
    // the lambda is redirected and would mix with the received bytes.
    EXPECT_FALSE(served) << served.Message();
    ExpectPattern(received, c.size);
  }
}

TEST(PlainTCPServerTest, PeerResetKeepsEarlierDataAndReportsBothAddresses) {
  const int port = FreePort();
  std::string clientAddress, serverAddress;
  Error served;
  std::string received = CaptureStdout([&] {
    std::thread client([&] {
      Fd fd = ConnectWhenListening("127.0.0.1", port);
      ASSERT_TRUE(fd);
      ASSERT_TRUE(testsupport::WriteAll(fd.Get(), "before the reset"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the data be read first
      // The address has to be read while the socket is still open, since the next step gives it
      // up. The main thread uses the text only after the join.
      clientAddress = testsupport::LocalText(fd.Get());
      testsupport::CloseWithReset(std::move(fd));
    });
    served = RunPlainTCPServer("0.0.0.0:" + std::to_string(port));
    client.join();
  });
  const std::string pair = "127.0.0.1:" + std::to_string(port) + "->" + clientAddress;
  EXPECT_EQ(served.Message(), "writeto tcp " + pair + ": read tcp " + pair + ": read: connection reset by peer");
  EXPECT_EQ(received, "before the reset");
}

TEST(PlainTCPServerTest, BusyPortFailsAtOnce) {
  const int port = FreePort();
  // Holds the port until the test ends. The server must then fail while listening; if it got as
  // far as accepting, the call would block with no client to end it.
  Fd holder = testsupport::HoldPort(port);
  ASSERT_TRUE(holder);
  Error served = RunTCPServerOnPort(static_cast<std::uint16_t>(port), "none");
  EXPECT_EQ(served.Message(), "listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use");
}

TEST(PlainTCPReceiverTest, ListenerIsGoneOnceTheFirstPeerIsAccepted) {
  const int port = FreePort();
  // The descriptor is a temporary, so the peer hangs up right after connecting. A completed
  // connection is enough for the accept.
  std::thread client([&] { EXPECT_TRUE(ConnectWhenListening("127.0.0.1", port)); });
  auto receiver = NewPlainTCPReceiver("0.0.0.0:" + std::to_string(port));
  client.join();
  ASSERT_TRUE(receiver) << receiver.error().Message();
  // Cleared so that the check below sees the result of this attempt and not a value left by an
  // earlier call.
  errno = 0;
  // The receiver still holds its connection here, so a refusal shows that the listener was closed
  // on its own and not along with the receiver.
  EXPECT_FALSE(ConnectOnce("127.0.0.1", port));
  EXPECT_EQ(errno, ECONNREFUSED);
  (*receiver)->Close();
}

TEST(TCPServerOnPortTest, RefusesEveryModeButNoneWithoutListening) {
  const int port = FreePort();
  // These go straight to the server without ParseEncryptionMode, so they exercise its own check.
  // For the empty mode the message ends right after the colon and space.
  for (const std::string mode : {"tls", "", "None"}) {
    Error refused = RunTCPServerOnPort(static_cast<std::uint16_t>(port), mode);
    EXPECT_EQ(refused.Message(), "unsupported encryption mode: " + mode);
    EXPECT_FALSE(ConnectOnce("127.0.0.1", port));  // nothing listened
  }
}

TEST(StdioServerTest, CopiesStandardInputAndLeavesTheStreamsOpen) {
  const std::string sent = testsupport::PatternText(300'000);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // Writing needs its own thread. The text is larger than a pipe holds by default, so the write
  // would block until the server reads. Closing the write end afterwards is what gives the server
  // its end of stream.
  std::thread writer([&] {
    std::size_t done = 0;
    // A write may take fewer bytes than it was offered, so the loop goes on from where the last
    // one stopped.
    while (done < sent.size()) {
      ssize_t n = ::write(input[1], sent.data() + done, sent.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(input[1]);
  });
  Error served;
  std::string received;
  {
    testsupport::Redirect in(STDIN_FILENO, input[0]);
    received = CaptureStdout([&] {
      served = RunServerStdio();
      // Standard output is still open and usable after the receiver closed.
      EXPECT_EQ(::write(STDOUT_FILENO, "!", 1), 1);
    });
    // F_GETFD fails with -1 on a closed descriptor. The check sits inside the redirect's scope so
    // that it looks at the descriptor the server read from.
    EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  }
  writer.join();
  ::close(input[0]);
  EXPECT_FALSE(served) << served.Message();
  EXPECT_EQ(received, sent + "!");
}

TEST(StdioServerTest, EmptyInputSucceedsWithNoOutput) {
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Error served;
  std::string received;
  {
    testsupport::Redirect in(STDIN_FILENO, devnull);
    received = CaptureStdout([&] { served = RunServerStdio(); });
  }
  ::close(devnull);
  EXPECT_FALSE(served);
  EXPECT_EQ(received, "");
}

TEST(StdioServerTest, OutputFailureIsReturnedUnprefixed) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // Four bytes fit in the pipe's buffer, so no writer thread is needed here.
  ASSERT_EQ(::write(input[1], "data", 4), 4);
  ::close(input[1]);
  // On Linux, writes to this device fail with "no space left on device", which gives a dependable
  // output failure.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  Error served;
  {
    testsupport::Redirect in(STDIN_FILENO, input[0]);
    testsupport::Redirect out(STDOUT_FILENO, full);
    served = RunServerStdio();
  }
  ::close(full);
  ::close(input[0]);
  // The stdio path returns the write error as it came, without a leading "writeto tcp" part like
  // the one in the TCP reset message.
  EXPECT_EQ(served.Message(), "write /dev/stdout: no space left on device");
}

}  // namespace
}  // namespace kavrel
