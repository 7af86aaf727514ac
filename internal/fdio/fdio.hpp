// Blocking I/O on file descriptors that may be non-blocking.
//
// This is the one place that retries system calls interrupted by a signal
// (EINTR) and the one place that waits when a descriptor is not ready
// (EAGAIN): the accepted socket is non-blocking by design, and a parent may
// leave our standard streams non-blocking too. Either way callers see plain
// blocking semantics and never "resource temporarily unavailable".
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <span>

namespace fdio {

/// Outcome of one call: `value` >= 0 on success; otherwise `value` is -1 and
/// `errnum` holds the errno captured right after the call.
struct SysResult {
  long value = 0;
  int errnum = 0;
  bool Failed() const { return value < 0; }
};

/// Waits until fd is ready for `events` (POLLIN or POLLOUT), with no time
/// limit. Returns the errno of a failed poll, or 0.
int WaitReady(int fd, short events);

/// The retry loop every system call on a descriptor goes through: runs
/// `call` again after EINTR, and after EAGAIN once fd is ready for `events`,
/// until it succeeds or fails for any other reason. `call` returns a
/// negative value with errno set on failure, like a system call.
template <typename Call>
SysResult RetryCall(int fd, short events, Call call) {
  for (;;) {
    long rc = static_cast<long>(call());
    if (rc >= 0) return {rc, 0};
    int errnum = errno;
    if (errnum == EINTR) continue;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) {
      int waitError = WaitReady(fd, events);
      if (waitError != 0) return {-1, waitError};
      continue;
    }
    return {-1, errnum};
  }
}

/// Reads at most buffer.size() bytes. A value of 0 with a non-empty buffer
/// means end of file.
SysResult ReadSome(int fd, std::span<std::byte> buffer);

/// Writes every byte of data, going on after partial writes. On failure
/// `errnum` is the failure's errno and `written` tells how many bytes went
/// out before it; on success `errnum` is 0 and `written` is data.size().
/// A write that accepts nothing counts as a failure (EIO) rather than
/// progress, so the loop cannot spin.
struct WriteAllResult {
  std::size_t written = 0;
  int errnum = 0;
};
WriteAllResult WriteAll(int fd, std::span<const std::byte> data);

/// WriteAll for a socket: send(2) with MSG_NOSIGNAL, so a vanished peer is an
/// EPIPE result and never a signal.
WriteAllResult SendAll(int fd, std::span<const std::byte> data);

/// The loop of WriteAll and SendAll with the write handed in, so a test can
/// script what it meets: `writeSome(rest)` writes a prefix of rest and
/// answers as write(2) does.
template <typename WriteCall>
WriteAllResult WriteAllWith(int fd, std::span<const std::byte> data, WriteCall writeSome) {
  std::size_t written = 0;
  while (written < data.size()) {
    std::span<const std::byte> rest = data.subspan(written);
    SysResult result = RetryCall(fd, POLLOUT, [&] { return writeSome(rest); });
    if (result.Failed()) return {written, result.errnum};
    if (result.value == 0) return {written, EIO};
    written += static_cast<std::size_t>(result.value);
  }
  return {written, 0};
}

}  // namespace fdio
