// What the fault tests need beyond tests/support: starting the server with
// a chosen SIGPIPE disposition and descriptor limit, pipes, address text as
// the server prints it, bounded polling, and a pattern and digest fast enough
// for gigabytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "process.hpp"

namespace faults {

const std::string kServer = SERVER_BINARY;

enum class SigPipe { Default, Ignored };

inline const char* Name(SigPipe disposition) { return disposition == SigPipe::Default ? "Default" : "Ignored"; }
inline void PrintTo(SigPipe disposition, std::ostream* os) { *os << "SIGPIPE " << Name(disposition); }

/// A program to start: argv[0] is its path.
struct Launch {
  std::vector<std::string> argv;
  int in = -1, out = -1, err = -1;
  SigPipe sigpipe = SigPipe::Default;
  int openFileLimit = 0;  // 0 keeps the test's own limit
};

/// Starts `launch` and returns its pid, or -1. SIGPIPE reaches the program
/// at its default action unless `launch.sigpipe` says ignored; then a shell
/// ignores it and execs the program, which inherits the disposition the way
/// it would from any parent. The descriptor limit is set the same way.
inline pid_t Start(const Launch& launch) {
  // The test itself writes into pipes and sockets whose far end a dying
  // server closes; it wants EPIPE there, not death.
  ::signal(SIGPIPE, SIG_IGN);

  std::string prelude;
  if (launch.sigpipe == SigPipe::Ignored) prelude += "trap '' PIPE; ";
  if (launch.openFileLimit > 0) prelude += "ulimit -n " + std::to_string(launch.openFileLimit) + "; ";
  std::vector<std::string> argv = launch.argv;
  if (!prelude.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", prelude + "exec \"$0\" \"$@\""});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, launch.in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, launch.out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, launch.err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t toDefault, none;
  sigemptyset(&toDefault);
  sigaddset(&toDefault, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &toDefault);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

/// The ending of pid if it has already ended (reaping it), else nothing.
inline std::optional<testsupport::Ending> EndedAlready(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  testsupport::Ending ending;
  ending.exited = WIFEXITED(status);
  ending.status = ending.exited ? WEXITSTATUS(status) : -1;
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

inline std::string Describe(const testsupport::Ending& ending) {
  if (ending.timedOut) return "still running when patience ran out (killed)";
  if (ending.exited) return "exited " + std::to_string(ending.status);
  return "ended by signal " + std::to_string(ending.signal) + " (" + ::strsignal(ending.signal) + ")";
}

/// Expects an ordinary exit with this status, naming how it really ended.
inline void ExpectExit(const testsupport::Ending& ending, int status) {
  EXPECT_TRUE(ending.exited && ending.status == status) << Describe(ending) << "; wanted exit " << status;
}

/// A pipe; both ends close-on-exec so that a child holds only the end it is
/// handed (a stray copy of a read end would keep a pipe from ever breaking).
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

/// An owned descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

inline bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/// "127.0.0.1:P" or "[::1]:P", the way the server names an endpoint.
inline std::string EndpointText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

inline std::string LocalText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointText(address);
}

inline std::string PeerText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return EndpointText(address);
}

/// Polls `done` until it holds or `patience` runs out; whether it held.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline std::size_t FileSize(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

/// `size` bytes of the shared position-dependent pattern from `offset`.
inline std::string Pattern(std::size_t size, std::uint64_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = testsupport::PatternByte(offset + i);
  return bytes;
}

/// Writes all of data to fd (pipe or socket); false when the far end went.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

/// Reads exactly `size` bytes, or fewer at end of stream or failure.
inline std::string ReadUpTo(int fd, std::size_t size) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < size) {
    ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

/// A stream of 64-bit words, each a mix of its index, so that every 8 bytes
/// of a long stream differ from every other: a lost, doubled or swapped
/// piece anywhere changes the digest.
class WordPattern {
 public:
  explicit WordPattern(std::uint64_t seed) : seed_(seed) {}
  /// Fills `buffer` (a multiple of 8 bytes) with the next words.
  void Fill(char* buffer, std::size_t size) {
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      std::uint64_t word = Mix(seed_ + index_++);
      std::memcpy(buffer + at, &word, 8);
    }
  }

 private:
  static std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
  }
  std::uint64_t seed_;
  std::uint64_t index_ = 0;
};

/// A running 64-bit digest over a byte stream cut anywhere: four
/// independent lanes over 32-byte blocks keep it near memory speed, and the
/// result does not depend on how the stream was split into reads.
class StreamDigest {
 public:
  void Update(const char* data, std::size_t size) {
    total_ += size;
    if (pending_ > 0) {
      std::size_t take = std::min(size, kBlock - pending_);
      std::memcpy(block_ + pending_, data, take);
      pending_ += take;
      data += take;
      size -= take;
      if (pending_ < kBlock) return;
      Block(block_);
      pending_ = 0;
    }
    for (; size >= kBlock; data += kBlock, size -= kBlock) Block(data);
    std::memcpy(block_, data, size);
    pending_ = size;
  }

  std::uint64_t Finish() const {
    std::uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                      std::rotl(lanes_[3], 18);
    for (std::size_t i = 0; i < pending_; ++i) h = (h ^ static_cast<unsigned char>(block_[i])) * kPrime1;
    h ^= total_;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    return h;
  }

  std::uint64_t Total() const { return total_; }

 private:
  static constexpr std::size_t kBlock = 32;
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;

  static std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
    return std::rotl(lane + word * kPrime2, 31) * kPrime1;
  }
  void Block(const char* data) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, data + 8 * lane, 8);
      lanes_[lane] = Round(lanes_[lane], word);
    }
  }

  std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  char block_[kBlock] = {};
  std::size_t pending_ = 0;
  std::uint64_t total_ = 0;
};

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
  bool nonBlockingInput = false;    // stdio mode: O_NONBLOCK on the server's end of standard input
};

/// Starts the server in `options.mode`; pid -1 when it could not be started
/// or, in TCP mode, never listened.
inline Session Open(const SessionOptions& options) {
  Session session;
  if (options.mode == Mode::Stdio) {
    Pipe input;
    if (options.nonBlockingInput) SetNonBlocking(input.read);
    session.pid = Start({{kServer, "--stdio"}, input.read, options.out, options.err, options.sigpipe});
    session.feed = Fd(std::exchange(input.write, -1));
    return session;
  }
  const int port = testsupport::FreePort();
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  session.pid = Start({{kServer, "--enc", "none", "--port", std::to_string(port)},
                       devnull.fd,
                       options.out,
                       options.err,
                       options.sigpipe});
  if (session.pid < 0) return session;
  session.feed = Fd(testsupport::ConnectWhenListening(options.host, port));
  if (session.feed.fd < 0) {
    // It never listened; no test can go on with it.
    ::kill(session.pid, SIGKILL);
    ::waitpid(session.pid, nullptr, 0);
    session.pid = -1;
    return session;
  }
  session.local = PeerText(session.feed.fd);
  session.remote = LocalText(session.feed.fd);
  return session;
}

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
