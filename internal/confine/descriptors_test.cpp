// Closing what was inherited, in each condition a kernel or a sandbox can
// set, times each layout of descriptors: the way PlanClose chooses, the way
// that finished the close, whether it reports itself complete, and what is
// left open. Each case runs in a child that opened descriptors at scattered
// numbers, set its conditions, then closed all but the kept.
#include "descriptors.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "refusal_filter_for_tests.hpp"
#include "in_child.hpp"

namespace confine {
namespace {

// What the kernel or a sandbox lets the close use.
struct Condition {
  const char* name;
  int closeRangeError;   // 0: close_range works (unless it fakes); else what it answers
  bool closeRangeFakes;  // close_range answers 0 and runs nothing, as a filter can make it
  bool rangesOnly;       // only for ranges from 3 or 5: the plan's question is answered
  bool noProc;           // every open refused, as without /proc mounted
  bool listingMasked;    // an empty file system mounted over /proc/PID/fd
  bool tableFull;        // every number below the soft limit in use
  bool noSelect;         // select refused, so the end of the table cannot be asked
  CloseWay planned, closedBy;
  bool complete;
};

// clang-format off
const Condition kConditions[] = {
    {"CloseRangeUsable", 0, false, false, false, false, false, false, CloseWay::Ranges, CloseWay::Ranges, true},
    {"CloseRangeRefusedEPERM", EPERM, false, false, false, false, false, false, CloseWay::Listing, CloseWay::Listing, true},
    {"CloseRangeMissingENOSYS", ENOSYS, false, false, false, false, false, false, CloseWay::Listing, CloseWay::Listing, true},
    {"CloseRangeRefusedEINVAL", EINVAL, false, false, false, false, false, false, CloseWay::Listing, CloseWay::Listing, true},
    // Each layout's first range starts at 3 or 5: the plan chose close_range,
    // which then fails after all.
    {"CloseRangeRefusedAfterThePlan", EPERM, false, true, false, false, false, false, CloseWay::Ranges, CloseWay::Listing, true},
    {"CloseRangeMissingAfterThePlan", ENOSYS, false, true, false, false, false, false, CloseWay::Ranges, CloseWay::Listing, true},
    // A caller's filter answers 0 and the kernel runs nothing: the close's
    // own descriptor above the kept is still open, so the next way is taken.
    {"CloseRangeAnswersZeroClosingNothing", 0, true, false, false, false, false, false, CloseWay::Ranges, CloseWay::Listing, true},
    {"CloseRangeAnswersZeroNoProc", 0, true, false, true, false, false, false, CloseWay::Ranges, CloseWay::Sweep, true},
    // A full table leaves no room for that descriptor: close_range's answer
    // is checked by the listing (room made) or, where it closed nothing, the sweep.
    {"CloseRangeUsableTableFull", 0, false, false, false, false, true, false, CloseWay::Ranges, CloseWay::Listing, true},
    {"CloseRangeAnswersZeroTableFull", 0, true, false, false, false, true, false, CloseWay::Ranges, CloseWay::Sweep, true},
    // The sweep asks select where the table ends: nothing lies beyond it,
    // whatever fs.nr_open and the limits say.
    {"NoCloseRangeListingMasked", ENOSYS, false, false, false, true, false, false, CloseWay::Sweep, CloseWay::Sweep, true},
    {"NoCloseRangeNoProc", ENOSYS, false, false, true, false, false, false, CloseWay::Sweep, CloseWay::Sweep, true},
    {"NoCloseRangeTableFull", ENOSYS, false, false, false, false, true, false, CloseWay::Sweep, CloseWay::Sweep, true},
    // Without select too the sweep goes to 2^20 and cannot know it reached
    // the end; every number of these layouts is below.
    {"NoCloseRangeNoProcNoSelect", ENOSYS, false, false, true, false, false, true, CloseWay::Sweep, CloseWay::Sweep, false},
};
// clang-format on

// Where the child's descriptors are, which it keeps, and its limits.
struct Layout {
  const char* name;
  std::vector<int> held;   // each a copy of the report pipe's end
  std::vector<int> paths;  // each an O_PATH descriptor of "/", which poll does not tell from an unused number
  int report;              // the report's own number, kept
  std::vector<int> kept;   // besides the report (and 1, which changes nothing)
  int softLimit;           // lowered to this before the close
  int hardLimit;           // the hard limit lowered to this before the close; 0: left
  bool atTableEnd;         // one more at the last number the table holds (FDSize - 1), placed last
};

const Layout kLayouts[] = {
    {"Scattered", {3, 4, 9, 40, 41, 42, 97, 150}, {5, 60}, 180, {41, 97}, 200, 0, false},
    // Kept numbers from 3 on with nothing between: no gap below them.
    {"NoGap", {4, 5, 9, 40, 150}, {6}, 3, {4}, 200, 0, false},
    // Inherited above the limit the process was started with.
    {"AboveTheSoftLimit", {3, 4, 9, 40, 41, 42, 97, 150, 1000, 19999}, {600, 19000}, 180, {41, 97}, 512, 0, false},
    // Inherited above the hard limit too: no limit bounds the table.
    {"AboveTheHardLimit", {3, 4, 9, 40, 41, 42, 97, 150, 1000, 19999}, {600, 19000}, 180, {41, 97}, 512, 512, false},
    // The last number the sweep must reach.
    {"AtTheTableEnd", {3, 9, 40, 41, 150}, {70}, 180, {41}, 200, 0, true},
};

void PrintTo(const Condition& condition, std::ostream* os) { *os << condition.name; }
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

constexpr int kHighest = 20000;

// A copy of `fd` at the lowest number from `from` on that the layout does
// not use, -1 when none can be made.
int OutOfTheWay(const Layout& layout, int fd, int from) {
  for (int number = from;; ++number) {
    const auto uses = [number](const std::vector<int>& numbers) {
      return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    };
    if (number == layout.report || uses(layout.held) || uses(layout.paths) || ::fcntl(number, F_GETFD) >= 0) continue;
    return ::dup2(fd, number) == number ? number : -1;
  }
}

// The descriptor limit the layout needs while it is placed.
rlim_t Room(const Layout& layout) {
  rlim_t room = static_cast<rlim_t>(layout.report) + 1;
  for (const int fd : layout.held) room = std::max(room, static_cast<rlim_t>(fd) + 1);
  for (const int fd : layout.paths) room = std::max(room, static_cast<rlim_t>(fd) + 1);
  return room;
}

// The size of this process's descriptor table, as /proc/self/status gives it.
int TableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::atoi(line.c_str() + 7);
  }
  return -1;
}

const char* Name(CloseWay way) {
  return way == CloseWay::Ranges ? "close_range" : way == CloseWay::Listing ? "listing" : "sweep";
}

// The child's status, and the report, where this system cannot set the
// condition.
constexpr int kCannotSet = 4;
constexpr const char* kCannotSetText = "cannot set the condition here";

// "planned WAY, closed by WAY, complete|incomplete: OPEN ..." from a child
// set up as `condition` and `layout` say, or kCannotSetText.
std::string CloseInChild(const Condition& condition, const Layout& layout, void (*whilePlaced)() = nullptr) {
  testsupport::Pipe report, placed, go;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(testsupport::kHangGuardSeconds);
    // Room for every number of the layout while it is placed.
    const rlim_t room = Room(layout);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    if (limit.rlim_max < room) limit.rlim_max = room;  // root only
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(kCannotSet);
    // The signal's ends out of the layout's way; the parent's ends closed,
    // so that its close is seen.
    placed.read.Close();
    go.write.Close();
    const int placedEnd = OutOfTheWay(layout, placed.write.Get(), 3);
    const int goEnd = OutOfTheWay(layout, go.read.Get(), placedEnd + 1);
    if (placedEnd < 0 || goEnd < 0) ::_exit(3);
    placed.write.Close();
    go.read.Close();
    const int out = layout.report;
    if (::dup2(report.write.Get(), out) != out) ::_exit(3);
    for (const int fd : layout.held) {
      if (::dup2(out, fd) != fd) ::_exit(3);
    }
    const int root = ::open("/", O_PATH | O_CLOEXEC);
    for (const int fd : layout.paths) {
      if (root < 0 || ::dup2(root, fd) != fd) ::_exit(3);
    }
    if (root >= 0 && std::find(layout.paths.begin(), layout.paths.end(), root) == layout.paths.end()) ::close(root);
    if (layout.atTableEnd) {
      const int last = TableSize() - 1;
      if (last < out || ::dup2(out, last) != last) ::_exit(3);
    }
    if (condition.listingMasked) {
      const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", listing.c_str(), "tmpfs", 0, nullptr) != 0) {
        ::_exit(kCannotSet);
      }
    }
    std::vector<testing_only::Refusal> refusals;
    if (condition.rangesOnly) {
      refusals.push_back({SYS_close_range, condition.closeRangeError, 3});
      refusals.push_back({SYS_close_range, condition.closeRangeError, 5});
    } else if (condition.closeRangeError != 0 || condition.closeRangeFakes) {
      refusals.push_back({SYS_close_range, condition.closeRangeError});
    }
    if (condition.noProc) refusals.push_back({SYS_openat, ENOENT});
    if (condition.noSelect) {
#ifdef SYS_select
      refusals.push_back({SYS_select, EPERM});
#endif
      refusals.push_back({SYS_pselect6, EPERM});
    }
    if (!refusals.empty()) {
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(3);
      if (!testing_only::InstallRefusals(refusals)) ::_exit(kCannotSet);
    }
    limit.rlim_cur = static_cast<rlim_t>(layout.softLimit);
    if (layout.hardLimit > 0) limit.rlim_max = static_cast<rlim_t>(layout.hardLimit);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    if (whilePlaced != nullptr) {
      // The parent changes what it must while the layout is in place, then
      // closes its end.
      char byte = 'p';
      if (::write(placedEnd, &byte, 1) != 1 || ::read(goEnd, &byte, 1) < 0) ::_exit(3);
    }
    ::close(placedEnd);
    ::close(goEnd);
    if (condition.tableFull) {
      for (int fd = 0; fd < layout.softLimit; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::dup2(out, fd) != fd) ::_exit(3);
      }
    }
    std::vector<int> kept = layout.kept;
    kept.push_back(1);
    kept.push_back(out);
    const ClosePlan plan = PlanClose();
    const Closed closed = CloseAllBut(plan, kept);
    std::string text = std::string("planned ") + Name(plan.way) + ", closed by " + Name(closed.way) + ", " +
                       (closed.complete ? "complete" : "incomplete") + ":";
    for (int fd = 0; fd < kHighest; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) text += " " + std::to_string(fd);
    }
    // The limits as they were set before the close.
    rlimit after{};
    if (::getrlimit(RLIMIT_NOFILE, &after) == 0) {
      text += "; limits " + std::to_string(after.rlim_cur) + "/" + std::to_string(after.rlim_max);
    }
    (void)!::write(out, text.data(), text.size());
    ::_exit(0);
  }
  report.write.Close();
  placed.write.Close();
  go.read.Close();
  if (whilePlaced != nullptr) {
    char byte = 0;
    if (::read(placed.read.Get(), &byte, 1) == 1) whilePlaced();
    go.write.Close();
  }
  std::string text = testsupport::ReadUpTo(report.read.Get(), 4096);
  int status = -1;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotSet) return kCannotSetText;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " [child status " + std::to_string(status) + "]";
  return text;
}

class CloseAllButTest : public testing::TestWithParam<std::tuple<Condition, Layout>> {};

// The report CloseInChild gives where the close does what `condition` says.
std::string Wanted(const Condition& condition, const Layout& layout) {
  // 0, 1 and 2 whatever the test runner gave, then the kept in order.
  std::string wanted = std::string("planned ") + Name(condition.planned) + ", closed by " + Name(condition.closedBy) +
                       ", " + (condition.complete ? "complete" : "incomplete") + ":";
  std::vector<int> open;
  for (int fd = 0; fd < 3; ++fd) {
    if (condition.tableFull || ::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
  }
  open.insert(open.end(), layout.kept.begin(), layout.kept.end());
  open.push_back(layout.report);
  std::sort(open.begin(), open.end());
  for (const int fd : open) wanted += " " + std::to_string(fd);
  wanted += "; limits " + std::to_string(layout.softLimit) + "/";
  if (layout.hardLimit > 0) return wanted + std::to_string(layout.hardLimit);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
  // The child raised it (as root) to hold its highest number.
  return wanted + std::to_string(std::max(limit.rlim_max, Room(layout)));
}

constexpr const char* kCannotSetReason =
    "this system cannot set the condition here (a seccomp filter, a mount namespace, or a descriptor limit above "
    "20000: each needs root or a kernel that has it)";

TEST_P(CloseAllButTest, LeavesOnlyTheStandardStreamsAndTheKept) {
  const auto& [condition, layout] = GetParam();
  const std::string wanted = Wanted(condition, layout);
  const std::string got = CloseInChild(condition, layout);
  if (got == kCannotSetText) GTEST_SKIP() << kCannotSetReason;
  EXPECT_EQ(got, wanted);
}

INSTANTIATE_TEST_SUITE_P(EachWay, CloseAllButTest,
                         testing::Combine(testing::ValuesIn(kConditions), testing::ValuesIn(kLayouts)),
                         [](const testing::TestParamInfo<std::tuple<Condition, Layout>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// fs.nr_open lowered below a descriptor the process already holds (19999
// under 19000): the table keeps its size, and the sweep goes by the table.
// A machine-wide setting: it runs where SERVER_TEST_MACHINE_WIDE is set
// (its own ctest entry, run alone, and the kernels' guests), as root, and
// the value is put back even when the test fails.
constexpr const char* kNrOpen = "/proc/sys/fs/nr_open";
std::string savedNrOpen;

bool WriteNrOpen(const std::string& value) {
  std::ofstream file(kNrOpen);
  file << value << "\n";
  file.flush();
  return static_cast<bool>(file);
}

struct NrOpenRestored {
  ~NrOpenRestored() {
    if (!savedNrOpen.empty()) WriteNrOpen(savedNrOpen);
  }
};

TEST(CloseAllButNrOpenTest, InheritedAboveALoweredNrOpenIsClosed) {
  if (std::getenv("SERVER_TEST_MACHINE_WIDE") == nullptr) {
    GTEST_SKIP() << "changes fs.nr_open: runs alone or in a guest (SERVER_TEST_MACHINE_WIDE=1)";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "changing fs.nr_open needs root";
  std::ifstream current(kNrOpen);
  ASSERT_TRUE(std::getline(current, savedNrOpen)) << kNrOpen;
  const NrOpenRestored restore;
  const Condition condition{"NrOpenLoweredListingMasked",
                            ENOSYS,
                            false,
                            false,
                            false,
                            true,
                            false,
                            false,
                            CloseWay::Sweep,
                            CloseWay::Sweep,
                            true};
  const Layout& layout = kLayouts[3];  // 19999, O_PATH at 19000, the hard limit 512
  const std::string got = CloseInChild(condition, layout, [] { (void)WriteNrOpen("19000"); });
  if (got == kCannotSetText) GTEST_SKIP() << kCannotSetReason;
  std::ifstream lowered(kNrOpen);
  std::string value;
  std::getline(lowered, value);
  EXPECT_EQ(value, "19000") << "the child did not run under the lowered value";
  EXPECT_EQ(got, Wanted(condition, layout));
}

// Nothing is closed while the way is chosen: the plan asks close_range about
// numbers no descriptor has, and the listing it reads it closes again.
TEST(PlanCloseTest, ClosesNothing) {
  std::vector<int> before, after;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) before.push_back(fd);
  }
  const testsupport::Fd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  before.push_back(held.Get());
  std::sort(before.begin(), before.end());
  (void)PlanClose();
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) after.push_back(fd);
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace confine
