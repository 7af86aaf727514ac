// The connection failing under the server: a peer that resets mid-stream,
// and an accept that finds no descriptor left.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------------- reset

class PeerResetTest : public testing::TestWithParam<const char*> {};

// What arrived before the reset is kept; the reset itself is the failure.
TEST_P(PeerResetTest, KeepsWhatArrivedThenReportsTheReset) {
  MemoryFile out, err;
  Session session = Open({.mode = Mode::Tcp, .out = out.Descriptor(), .err = err.Descriptor(), .host = GetParam()});
  ASSERT_GE(session.pid, 0) << "the server did not start or never listened";
  const std::string data = PatternText(1 << 20);
  ASSERT_TRUE(WriteAll(session.feed.Get(), data));
  // A reset drops whatever the server has not read yet, so it goes only
  // once everything is on standard output.
  const bool allWritten = Eventually([&] { return out.Size() >= data.size(); }, 20s);
  CloseWithReset(std::move(session.feed));
  Ending ending = WaitFor(session.pid, 20s);

  ASSERT_TRUE(allWritten) << "only " << out.Size() << " bytes reached standard output";
  ExpectExit(ending, 1);
  EXPECT_EQ(err.Contents(), PeerReadFailure(session.local, session.remote, "connection reset by peer"));
  ExpectSameBytes(data, out.Contents());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, PeerResetTest, testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

// ------------------------------------------------------------------ accept

// Under RLIMIT_NOFILE the server needs the three standard descriptors and
// the listening socket to wait for a peer (the probes it makes on the way
// are gone by then); accepting needs one more. The kernel reserves that
// descriptor before it waits for a connection, so under the smallest limit
// the server still listens under, accept fails at once, whether or not the
// test's client got in first. Which limit that is depends on the build (a
// sanitizer runtime opens files while starting), so the test walks up to it
// instead of assuming it.
TEST(AcceptFaultTest, NoDescriptorLeftForTheConnection) {
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::string below;  // what the smaller limits did, for the failure message
  for (int limit = 3; limit <= 24; ++limit) {
    const int port = FreePort();
    MemoryFile out, err;
    pid_t pid = Start({.argv = {kServer, "--enc", "none", "--port", std::to_string(port)},
                       .in = devnull.Get(),
                       .out = out.Descriptor(),
                       .err = err.Descriptor(),
                       .openFileLimit = limit});
    ASSERT_GE(pid, 0);
    Fd client;
    std::optional<Ending> ending;
    Eventually(
        [&] {
          client = ConnectOnce("127.0.0.1", port);
          ending = EndedAlready(pid);
          return client || ending.has_value();
        },
        10s);
    if (!ending) {
      // Were the connection accepted after all, the end of the stream lets
      // the server finish instead of waiting out the patience.
      if (client) ::shutdown(client.Get(), SHUT_WR);
      ending = WaitFor(pid, 10s);
    }
    const std::string said = err.Contents();
    const std::string acceptFailure = "tcp server: accept tcp [::]:" + std::to_string(port) + ": ";
    const bool gotToAccept = said.rfind(acceptFailure, 0) == 0 || ending->ExitedWith(0);
    if (!gotToAccept) {
      below += "limit " + std::to_string(limit) + ": " + Describe(*ending) + ", " + said;
      continue;
    }

    SCOPED_TRACE("limit " + std::to_string(limit) + "; below it:\n" + below);
    ExpectExit(*ending, 1);
    EXPECT_EQ(said, acceptFailure + "accept4: too many open files\n");
    EXPECT_EQ(out.Contents(), "");
    // The listening socket went with the failure: nothing takes a
    // connection on the port any more.
    Fd again = ConnectOnce("127.0.0.1", port);
    const int refusal = errno;
    EXPECT_FALSE(again);
    EXPECT_EQ(refusal, ECONNREFUSED) << ::strerror(refusal);
    return;
  }
  FAIL() << "the server never listened under a small limit:\n" << below;
}

}  // namespace
}  // namespace faults
