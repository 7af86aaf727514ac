#include "descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/select.h>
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
// fs.nr_open as the kernel sets it at boot: as far as the sweep goes where
// the table's end cannot be asked.
constexpr unsigned kDefaultNrOpen = 1U << 20;
// The smallest table the kernel gives a process (one word of its bitmap).
constexpr unsigned kSmallestTable = 64;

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

bool Open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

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

// Every number in [3, end) but the kept, open or not: close answers EBADF
// for an unused number and closes an O_PATH descriptor like any other.
void Sweep(const std::vector<unsigned>& kept, unsigned end) {
  for (unsigned fd = 3; fd < end; ++fd) {
    if (!Kept(kept, fd)) ::close(static_cast<int>(fd));
  }
}

// A descriptor of the close's own above every kept one, which each way must
// close; -1 where the table has no room for it.
int Witness(const std::vector<unsigned>& kept) {
  const int above = static_cast<int>(kept.empty() ? 3 : kept.back() + 1);
  for (const int from : {0, 1, 2}) {
    if (const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, above); fd >= 0) return fd;
  }
  for (const unsigned from : kept) {
    if (const int fd = ::fcntl(static_cast<int>(from), F_DUPFD_CLOEXEC, above); fd >= 0) return fd;
  }
  return -1;
}

// Whether a way that answered success closed: its witness is gone.
bool Gone(int witness) { return witness < 0 || !Open(witness); }

}  // namespace

unsigned TableEnd() {
  constexpr unsigned kBits = sizeof(unsigned long) * CHAR_BIT;
  std::vector<unsigned long> set;
  for (unsigned probe = kSmallestTable; probe < INT_MAX / 2; probe *= 2) {
    if (Open(static_cast<int>(probe))) continue;  // inside the table
    set.assign(probe / kBits + 1, 0);
    set[probe / kBits] = 1UL << (probe % kBits);
    timeval now{};
    // Only the bits below the table's size are read: beyond it, select sees
    // an empty set and answers 0 at once.
    const int answer =
        ::select(static_cast<int>(probe) + 1, reinterpret_cast<fd_set*>(set.data()), nullptr, nullptr, &now);
    if (answer >= 0) return probe;
    if (errno != EBADF) return 0;
  }
  return 0;
}

ClosePlan PlanClose(CloseCalls calls) {
  if (calls.closeRange && CloseRange(kLastDescriptor, kLastDescriptor) == 0) {
    return {.way = CloseWay::Ranges, .calls = calls};
  }
  if (std::vector<unsigned> open; ReadListing(open)) return {.way = CloseWay::Listing, .calls = calls};
  return {.way = CloseWay::Sweep, .calls = calls};
}

Closed CloseAllBut(const ClosePlan& plan, std::span<const int> kept) {
  const std::vector<unsigned> numbers = KeptAbove2(kept);
  const int witness = Witness(numbers);
  // Without a witness (a full table) close_range's answer is not taken on
  // trust: the listing, which then has room, closes what it left.
  if (plan.way == CloseWay::Ranges && plan.calls.closeRange && CloseRanges(numbers) && witness >= 0 && Gone(witness)) {
    return {CloseWay::Ranges, true};
  }
  if (plan.way != CloseWay::Sweep && CloseListed(numbers) && Gone(witness)) return {CloseWay::Listing, true};
  const unsigned end = plan.calls.select ? TableEnd() : 0;
  Sweep(numbers, end > 0 ? end : kDefaultNrOpen);
  return {CloseWay::Sweep, end > 0 && Gone(witness)};
}

}  // namespace confine
