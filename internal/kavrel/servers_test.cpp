// The servers against real loopback clients, with standard output
// redirected to a file of the test's own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "capture.hpp"
#include "kavrel.hpp"
#include "loopback.hpp"

namespace kavrel {
namespace {

using testsupport::CaptureStdout;
using testsupport::ConnectOnce;
using testsupport::ConnectWhenListening;
using testsupport::FreePort;
using testsupport::PatternByte;

std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 1469598103934665603ull) {
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// Sends `size` pattern bytes from a client thread, then ends the stream.
void SendPattern(const std::string& host, int port, std::size_t size, std::uint64_t* digest) {
  int fd = ConnectWhenListening(host, port);
  ASSERT_GE(fd, 0) << "server never listened";
  std::string chunk;
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t n = std::min<std::size_t>(size - sent, 100'003);  // deliberately not a power of two
    chunk.resize(n);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = PatternByte(sent + i);
    hash = Fnv1a(chunk, hash);
    ASSERT_TRUE(testsupport::SendAll(fd, chunk.data(), n));
    sent += n;
  }
  *digest = hash;
  ::close(fd);
}

TEST(PlainTCPServerTest, LongStreamArrivesUnchanged) {
  const int port = FreePort();
  constexpr std::size_t kSize = 48u << 20;  // far longer than the copy buffer
  std::uint64_t sentDigest = 0;
  Error served;
  std::string received = CaptureStdout([&] {
    std::thread client(SendPattern, "127.0.0.1", port, kSize, &sentDigest);
    served = RunPlainTCPServer("0.0.0.0:" + std::to_string(port));
    client.join();
  });
  EXPECT_FALSE(served) << served.Message();
  EXPECT_EQ(received.size(), kSize);
  EXPECT_EQ(Fnv1a(received), sentDigest);
}

TEST(PlainTCPServerTest, IPv6PeerIsServed) {
  const int port = FreePort();
  std::uint64_t sentDigest = 0;
  Error served;
  std::string received = CaptureStdout([&] {
    std::thread client(SendPattern, "::1", port, 100'000, &sentDigest);
    served = RunTCPServerOnPort(static_cast<std::uint16_t>(port), "none");
    client.join();
  });
  EXPECT_FALSE(served) << served.Message();
  EXPECT_EQ(Fnv1a(received), sentDigest);
}

TEST(PlainTCPServerTest, EmptyStreamSucceedsWithNoOutput) {
  const int port = FreePort();
  Error served;
  std::string received = CaptureStdout([&] {
    std::thread client([&] { ::close(ConnectWhenListening("127.0.0.1", port)); });
    served = RunPlainTCPServer("0.0.0.0:" + std::to_string(port));
    client.join();
  });
  EXPECT_FALSE(served) << served.Message();
  EXPECT_EQ(received, "");
}

TEST(PlainTCPServerTest, PeerResetKeepsEarlierDataAndReportsBothAddresses) {
  const int port = FreePort();
  std::string clientAddress, serverAddress;
  Error served;
  std::string received = CaptureStdout([&] {
    std::thread client([&] {
      int fd = ConnectWhenListening("127.0.0.1", port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(testsupport::SendAll(fd, "before the reset", 16));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the data be read first
      sockaddr_in self{};
      socklen_t length = sizeof self;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
      clientAddress = "127.0.0.1:" + std::to_string(ntohs(self.sin_port));
      testsupport::CloseWithReset(fd);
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
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  Error served = RunTCPServerOnPort(static_cast<std::uint16_t>(port), "none");
  ::close(holder);
  EXPECT_EQ(served.Message(), "listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use");
}

TEST(PlainTCPReceiverTest, ListenerIsGoneOnceTheFirstPeerIsAccepted) {
  const int port = FreePort();
  std::thread client([&] {
    int fd = ConnectWhenListening("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    ::close(fd);
  });
  auto receiver = NewPlainTCPReceiver("0.0.0.0:" + std::to_string(port));
  client.join();
  ASSERT_TRUE(receiver) << receiver.error().Message();
  errno = 0;
  EXPECT_EQ(ConnectOnce("127.0.0.1", port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  (*receiver)->Close();
}

TEST(TCPServerOnPortTest, RefusesEveryModeButNoneWithoutListening) {
  const int port = FreePort();
  for (const std::string mode : {"tls", "", "None"}) {
    Error refused = RunTCPServerOnPort(static_cast<std::uint16_t>(port), mode);
    EXPECT_EQ(refused.Message(), "unsupported encryption mode: " + mode);
    EXPECT_EQ(ConnectOnce("127.0.0.1", port), -1);  // nothing listened
  }
}

TEST(StdioServerTest, CopiesStandardInputAndLeavesTheStreamsOpen) {
  std::string sent;
  for (std::size_t i = 0; i < 300'000; ++i) sent.push_back(PatternByte(i));
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  std::thread writer([&] {
    std::size_t done = 0;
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
  ASSERT_EQ(::write(input[1], "data", 4), 4);
  ::close(input[1]);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  Error served;
  {
    testsupport::Redirect in(STDIN_FILENO, input[0]);
    testsupport::Redirect out(STDOUT_FILENO, full);
    served = RunServerStdio();
  }
  ::close(full);
  ::close(input[0]);
  EXPECT_EQ(served.Message(), "write /dev/stdout: no space left on device");
}

}  // namespace
}  // namespace kavrel
