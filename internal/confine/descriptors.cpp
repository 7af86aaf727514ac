#include "descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace confine {
namespace {

constexpr unsigned kLastDescriptor = ~0U;

// The kept numbers above 2, in order, once each.
std::vector<unsigned> KeptAbove2(std::span<const int> kept) {
  std::vector<unsigned> numbers;
  for (const int fd : kept) {
    if (fd > 2) numbers.push_back(static_cast<unsigned>(fd));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

bool Kept(const std::vector<unsigned>& kept, unsigned fd) {
  return fd <= 2 || std::binary_search(kept.begin(), kept.end(), fd);
}

// False only where the kernel lacks close_range.
bool CloseRanges(const std::vector<unsigned>& kept) {
  unsigned first = 3;
  for (const unsigned fd : kept) {
    if (fd > first && ::syscall(SYS_close_range, first, fd - 1, 0U) != 0 && errno == ENOSYS) return false;
    first = fd + 1;
  }
  return ::syscall(SYS_close_range, first, kLastDescriptor, 0U) == 0 || errno != ENOSYS;
}

// The descriptors /proc/self/fd lists, read in full before any is closed
// (closing while reading would skip entries); false without /proc.
bool CloseListed(const std::vector<unsigned>& kept) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const auto own = static_cast<unsigned>(::dirfd(listing));
  std::vector<unsigned> open;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own) open.push_back(static_cast<unsigned>(fd));
  }
  ::closedir(listing);
  for (const unsigned fd : open) {
    if (!Kept(kept, fd)) ::close(static_cast<int>(fd));
  }
  return true;
}

void CloseBelowTheLimit(const std::vector<unsigned>& kept) {
  rlimit limit{};
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? std::min<rlim_t>(limit.rlim_cur, kLastDescriptor)
                          : 1U << 20;  // the kernel's default nr_open
  for (rlim_t fd = 3; fd < last; ++fd) {
    if (!Kept(kept, static_cast<unsigned>(fd))) ::close(static_cast<int>(fd));
  }
}

}  // namespace

void CloseAllBut(std::span<const int> kept) {
  const std::vector<unsigned> numbers = KeptAbove2(kept);
  if (CloseRanges(numbers)) return;
  if (CloseListed(numbers)) return;
  CloseBelowTheLimit(numbers);
}

}  // namespace confine
