#include "descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace confine {
namespace {

constexpr unsigned kLastDescriptor = ~0U;
// fs.nr_open as the kernel sets it at boot.
constexpr unsigned kDefaultNrOpen = 1U << 20;
// Numbers the sweep asks poll about at once.
constexpr unsigned kSweepBatch = 1024;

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

long CloseRange(unsigned first, unsigned last) { return ::syscall(SYS_close_range, first, last, 0U); }

// False on any refusal; the next way closes whatever a refused gap left.
bool CloseRanges(const std::vector<unsigned>& kept) {
  unsigned first = 3;
  for (const unsigned fd : kept) {
    if (fd > first && CloseRange(first, fd - 1) != 0) return false;
    first = fd + 1;
  }
  return CloseRange(first, kLastDescriptor) == 0;
}

// The descriptors /proc/self/fd lists but its own, read in full before any
// is closed (closing while reading would skip entries); false when the
// listing cannot be opened or read to its end, or does not show its own
// descriptor: then it is not this process's table (a file system mounted
// over it) and an empty listing would close nothing.
bool ReadListing(std::vector<unsigned>& open) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const auto own = static_cast<unsigned long>(::dirfd(listing));
  bool ownListed = false;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (fd == own) {
      ownListed = true;
    } else {
      open.push_back(static_cast<unsigned>(fd));
    }
  }
  const bool whole = errno == 0;
  ::closedir(listing);
  return whole && ownListed;
}

bool CloseListed(const std::vector<unsigned>& kept) {
  std::vector<unsigned> open;
  if (!ReadListing(open)) return false;
  for (const unsigned fd : open) {
    if (!Kept(kept, fd)) ::close(static_cast<int>(fd));
  }
  return true;
}

// fs.nr_open, where /proc/sys can be read; else the larger of the hard limit
// and the kernel's default, which is as far as a sweep can go in time.
ClosePlan SweepPlan() {
  ClosePlan plan;
  rlimit limit{};
  const rlim_t hard = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : 0;
  plan.sweepEnd = static_cast<unsigned>(std::clamp<rlim_t>(hard, kDefaultNrOpen, INT_MAX));
  const int file = ::open("/proc/sys/fs/nr_open", O_RDONLY | O_CLOEXEC);
  if (file < 0) return plan;
  char text[24] = {};
  const ssize_t length = ::read(file, text, sizeof text - 1);
  ::close(file);
  char* end = nullptr;
  const unsigned long nrOpen = length > 0 ? std::strtoul(text, &end, 10) : 0;
  if (nrOpen == 0 || end == text || (*end != '\n' && *end != '\0')) return plan;
  plan.sweepEnd = static_cast<unsigned>(std::clamp<unsigned long>(std::max<unsigned long>(nrOpen, hard), 3, INT_MAX));
  plan.sweepEndIsNrOpen = true;
  return plan;
}

// Every number in [3, end) but the kept; poll finds the open ones, and where
// poll fails (no soft limit to speak of, a signal) each number is closed.
void Sweep(const std::vector<unsigned>& kept, unsigned end) {
  rlimit limit{};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  const rlimit saved = limit;
  bool lifted = false;
  if (known && limit.rlim_cur < kSweepBatch && limit.rlim_max > limit.rlim_cur) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kSweepBatch);
    lifted = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  const unsigned batch = known ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, kSweepBatch)) : 0;
  const unsigned step = std::max(batch, 1U);
  pollfd numbers[kSweepBatch];
  for (unsigned first = 3; first < end; first += std::min(step, end - first)) {
    const unsigned count = std::min(step, end - first);
    for (unsigned i = 0; i < count; ++i) numbers[i] = {static_cast<int>(first + i), 0, 0};
    const bool polled = count <= batch && ::poll(numbers, count, 0) >= 0;
    for (unsigned i = 0; i < count; ++i) {
      const bool unused = polled && (numbers[i].revents & POLLNVAL) != 0;
      if (!unused && !Kept(kept, first + i)) ::close(static_cast<int>(first + i));
    }
  }
  if (lifted) ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

ClosePlan PlanClose() {
  if (CloseRange(kLastDescriptor, kLastDescriptor) == 0) return {.way = CloseWay::Ranges};
  if (std::vector<unsigned> open; ReadListing(open)) return {.way = CloseWay::Listing};
  return SweepPlan();
}

Closed CloseAllBut(const ClosePlan& plan, std::span<const int> kept) {
  const std::vector<unsigned> numbers = KeptAbove2(kept);
  if (plan.way == CloseWay::Ranges && CloseRanges(numbers)) return {CloseWay::Ranges, true};
  if (plan.way != CloseWay::Sweep && CloseListed(numbers)) return {CloseWay::Listing, true};
  const ClosePlan sweep = plan.way == CloseWay::Sweep ? plan : SweepPlan();
  Sweep(numbers, sweep.sweepEnd);
  return {CloseWay::Sweep, sweep.sweepEndIsNrOpen};
}

}  // namespace confine
