// Closing what was inherited, by each of the three ways: close_range, the
// /proc/self/fd listing where the kernel lacks close_range, and every
// number below the limit where /proc cannot be read either. Each run in a
// child that opened descriptors at scattered numbers.
#include "descriptors.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "fd.hpp"
#include "refusal_filter_for_tests.hpp"
#include "spawn.hpp"

namespace confine {
namespace {

enum class Way { CloseRange, ProcListing, BelowTheLimit };

void PrintTo(Way way, std::ostream* os) {
  *os << (way == Way::CloseRange ? "close_range" : way == Way::ProcListing ? "/proc listing" : "below the limit");
}

// Descriptors the child holds above 2; those at 41 and 97 are kept.
constexpr int kScattered[] = {3, 4, 9, 40, 41, 42, 97, 150};
constexpr int kKept[] = {41, 97, 1};

// The child's status where it cannot install the filter that stands in for
// an older kernel (no seccomp, or qemu-user, which refuses filters).
constexpr int kNoFilterHere = 4;
constexpr const char* kNoFilterHereText = "no seccomp filter here";

// The open descriptors below 200 of the child after CloseAllBut, as text.
std::string OpenAfterClosing(Way way) {
  testsupport::Pipe report;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::fcntl(report.write.Get(), F_DUPFD, 180);
    for (const int fd : kScattered) ::dup2(out, fd);
    if (way != Way::CloseRange) {
      // A kernel before close_range, and for the last way no /proc either.
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(3);
      const bool refused = way == Way::ProcListing
                               ? testing_only::InstallRefusals({{SYS_close_range, ENOSYS}})
                               : testing_only::InstallRefusals({{SYS_close_range, ENOSYS}, {SYS_openat, ENOENT}});
      if (!refused) ::_exit(kNoFilterHere);
      const rlimit limit{200, 200};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(5);
    }
    const int kept[] = {kKept[0], kKept[1], kKept[2], out};
    CloseAllBut(kept);
    std::string open;
    for (int fd = 0; fd < 200; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) open += std::to_string(fd) + " ";
    }
    (void)!::write(out, open.data(), open.size());
    ::_exit(0);
  }
  report.write.Close();
  std::string open = testsupport::ReadUpTo(report.read.Get(), 4096);
  int status = -1;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilterHere) return kNoFilterHereText;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child status " + std::to_string(status);
  return open;
}

class CloseAllButTest : public testing::TestWithParam<Way> {};

TEST_P(CloseAllButTest, LeavesOnlyTheStandardStreamsAndTheKept) {
  // 0, 1 and 2 whatever the test runner gave; the report pipe's copy at 180.
  std::string standard;
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) standard += std::to_string(fd) + " ";
  }
  const std::string open = OpenAfterClosing(GetParam());
  if (open == kNoFilterHereText) GTEST_SKIP() << "no seccomp filter here to stand in for a kernel without close_range";
  EXPECT_EQ(open, standard + "41 97 180 ");
}

INSTANTIATE_TEST_SUITE_P(EachWay, CloseAllButTest,
                         testing::Values(Way::CloseRange, Way::ProcListing, Way::BelowTheLimit),
                         [](const testing::TestParamInfo<Way>& info) {
                           return info.param == Way::CloseRange    ? std::string("CloseRange")
                                  : info.param == Way::ProcListing ? std::string("ProcListing")
                                                                   : std::string("BelowTheLimit");
                         });

}  // namespace
}  // namespace confine
