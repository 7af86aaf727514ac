// Descriptors in tests: one owner, pipes made of two of them, and reads and
// writes that move a whole piece of data or report that the far end went.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

namespace testsupport {

/// Owns one descriptor (or none, -1) and closes it when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.Release();
    }
    return *this;
  }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Hands the descriptor over to the caller; this owner is empty after.
  int Release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

/// A pipe; both ends close-on-exec so that a child holds only the end it is
/// handed (a stray copy of a read end would keep a pipe from ever breaking).
/// Both ends are empty when the pipe could not be made.
struct Pipe {
  Fd read, write;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = Fd(ends[0]);
      write = Fd(ends[1]);
    }
  }
};

inline bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/// Writes all of data to fd, a socket or a pipe; false when the far end went
/// or the write failed. A socket whose peer went reports it without raising
/// SIGPIPE; a pipe raises it unless the caller ignores it.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }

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

/// A file of its own under /tmp, gone from the folder already; `flags` adds
/// to O_RDWR (O_CLOEXEC or nothing). -1 with errno when none can be made.
inline int UnnamedFile(int flags) {
  const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | flags, 0600);
  if (fd >= 0 || errno != EOPNOTSUPP) return fd;
  char name[] = "/tmp/unnamed-XXXXXX";  // a file system without O_TMPFILE
  const int named = ::mkostemp(name, flags);
  if (named >= 0) ::unlink(name);
  return named;
}

}  // namespace testsupport
