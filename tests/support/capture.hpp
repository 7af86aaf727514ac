// Test helpers that point a standard descriptor at a file of the test's own
// for the length of a call, and hand back what was written there.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fd.hpp"

namespace testsupport {

/// Points `target` at `replacement` until destroyed.
class Redirect {
 public:
  Redirect(int target, int replacement) : target_(target), saved_(::dup(target)) { ::dup2(replacement, target); }
  ~Redirect() { ::dup2(saved_.Get(), target_); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  Fd saved_;
};

/// An anonymous in-memory file, closed when destroyed.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("capture", MFD_CLOEXEC)) {}
  int Descriptor() const { return fd_.Get(); }
  /// How many bytes were written to it so far.
  std::size_t Size() const {
    struct stat status {};
    return ::fstat(fd_.Get(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
  }
  std::string Contents() const {
    std::string all;
    char chunk[65536];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fd_.Get(), chunk, sizeof chunk, offset);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
  }

 private:
  Fd fd_;
};

/// Runs `call` with descriptor `fd` pointing at a fresh memory file; returns its contents.
inline std::string Capture(int fd, const std::function<void()>& call) {
  MemoryFile file;
  {
    Redirect redirect(fd, file.Descriptor());
    call();
  }
  return file.Contents();
}

inline std::string CaptureStderr(const std::function<void()>& call) { return Capture(STDERR_FILENO, call); }
inline std::string CaptureStdout(const std::function<void()>& call) { return Capture(STDOUT_FILENO, call); }

}  // namespace testsupport
