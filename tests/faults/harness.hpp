// What the fault tests add to tests/support: the server started in either
// mode with a feed the test writes into, and the lines the server prints for
// the failures they provoke.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <utility>

#include "capture.hpp"
#include "eventually.hpp"
#include "evidence.hpp"
#include "fd.hpp"
#include "loopback.hpp"
#include "pattern.hpp"
#include "process.hpp"

namespace faults {

// The fault tests are written in the shared support layer's terms.
using namespace testsupport;

const std::string kServer = SERVER_BINARY;

enum class Mode { Stdio, Tcp };

inline const char* Name(Mode mode) { return mode == Mode::Stdio ? "Stdio" : "Tcp"; }
inline void PrintTo(Mode mode, std::ostream* os) { *os << Name(mode); }

/// A running server and the descriptor the test feeds it through: the
/// write end of its standard input in stdio mode, a connected client in TCP
/// mode (then `local` and `remote` are the endpoints as the server sees them).
struct Session {
  pid_t pid = -1;
  Fd feed;
  std::string local, remote;
};

struct SessionOptions {
  Mode mode = Mode::Stdio;
  int out = -1, err = -1;
  SigPipe sigpipe = SigPipe::Default;
  std::string host = "127.0.0.1";  // TCP mode: the address the client connects to
  bool nonBlockingInput = false;   // stdio mode: O_NONBLOCK on the server's end of standard input
};

/// Starts the server in `options.mode`; pid -1 when it could not be started
/// or, in TCP mode, never listened.
inline Session Open(const SessionOptions& options) {
  Session session;
  if (options.mode == Mode::Stdio) {
    Pipe input;
    if (options.nonBlockingInput) SetNonBlocking(input.read.Get());
    session.pid = Start({.argv = {kServer, "--stdio"},
                         .in = input.read.Get(),
                         .out = options.out,
                         .err = options.err,
                         .sigpipe = options.sigpipe});
    session.feed = std::move(input.write);
    return session;
  }
  const int port = FreePort();
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  session.pid = Start({.argv = {kServer, "--enc", "none", "--port", std::to_string(port)},
                       .in = devnull.Get(),
                       .out = options.out,
                       .err = options.err,
                       .sigpipe = options.sigpipe});
  if (session.pid < 0) return session;
  session.feed = ConnectWhenListening(options.host, port);
  if (!session.feed) {
    // It never listened; no test can go on with it.
    KillAndReap(std::exchange(session.pid, -1));
    return session;
  }
  session.local = PeerText(session.feed.Get());
  session.remote = LocalText(session.feed.Get());
  return session;
}

/// Names the instances of a test run in both modes.
inline std::string ModeTestName(const testing::TestParamInfo<Mode>& info) { return Name(info.param); }

/// The server's line for a failed write to standard output.
inline std::string StdoutWriteFailure(Mode mode, const Session& session, const std::string& reason) {
  if (mode == Mode::Stdio) return "server stdio: write /dev/stdout: " + reason + "\n";
  return "tcp server: writeto tcp " + session.local + "->" + session.remote + ": write /dev/stdout: " + reason + "\n";
}

/// The server's line for a failed read from the peer.
inline std::string PeerReadFailure(const std::string& local, const std::string& remote, const std::string& reason) {
  const std::string connection = "tcp " + local + "->" + remote;
  return "tcp server: writeto " + connection + ": read " + connection + ": read: " + reason + "\n";
}

}  // namespace faults
