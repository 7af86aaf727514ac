// The filter for every shipped architecture, run through a BPF interpreter
// here (a cross-built binary under an emulator cannot install it), and the
// hand-written numbers checked against the C library's on each
// architecture's own build.
#include "filter.hpp"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace confine {
namespace {

// Runs the instructions BuildFilter emits (absolute word loads, jumps on
// constants, returns); anything else, or running off the end, is a fault.
std::optional<std::uint32_t> RunFilter(const std::vector<sock_filter>& program, const seccomp_data& data) {
  std::uint32_t accumulator = 0;
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& op = program[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % 4 != 0 || op.k + 4 > sizeof data) return std::nullopt;
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&data) + op.k, 4);
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += accumulator == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += accumulator >= op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (accumulator & op.k) != 0 ? op.jt : op.jf;
        break;
      case BPF_RET | BPF_K:
        return op.k;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

constexpr int kSource = 5;
constexpr pid_t kSelf = 4321;
constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW, kKill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t kEperm = SECCOMP_RET_ERRNO | EPERM;

seccomp_data Call(const SyscallNumbers& numbers, int SyscallNumbers::*call, std::uint64_t arg0 = 0,
                  std::uint64_t arg2 = 0) {
  seccomp_data data{};
  data.arch = numbers.auditArch;
  data.nr = numbers.*call;
  data.args[0] = arg0;
  data.args[2] = arg2;
  return data;
}

struct Case {
  const char* what;
  int SyscallNumbers::*call;
  std::uint64_t arg0, arg2;
  std::uint32_t action;
};

// clang-format off
const Case kCases[] = {
    {"read the source", &SyscallNumbers::read, kSource, 0, kAllow},
    {"read anything else", &SyscallNumbers::read, 0, 0, kEperm},
    {"write standard output", &SyscallNumbers::write, 1, 0, kAllow},
    {"write standard error", &SyscallNumbers::write, 2, 0, kAllow},
    {"write the source", &SyscallNumbers::write, kSource, 0, kKill},
    {"write standard input", &SyscallNumbers::write, 0, 0, kKill},
    {"write a descriptor whose low word is 1", &SyscallNumbers::write, 0x100000001, 0, kAllow},  // the kernel takes an unsigned int
    {"writev standard error", &SyscallNumbers::writev, 2, 0, kAllow},
    {"writev elsewhere", &SyscallNumbers::writev, 7, 0, kKill},
    {"close", &SyscallNumbers::close, kSource, 0, kAllow},
    {"exit_group", &SyscallNumbers::exitGroup, 3, 0, kAllow},
    {"restart_syscall", &SyscallNumbers::restartSyscall, 0, 0, kAllow},
    {"mmap readable memory", &SyscallNumbers::mmap, 0, PROT_READ | PROT_WRITE, kAllow},
    {"mmap executable memory", &SyscallNumbers::mmap, 0, PROT_READ | PROT_EXEC, kEperm},
    {"tgkill this process", &SyscallNumbers::tgkill, kSelf, 0, kAllow},
    {"tgkill another process", &SyscallNumbers::tgkill, 1, 0, kEperm},
    {"openat", &SyscallNumbers::openat, 0, 0, kEperm},
    {"socket", &SyscallNumbers::socket, 2, 0, kKill},
    {"connect", &SyscallNumbers::connect, 3, 0, kKill},
    {"sendto", &SyscallNumbers::sendto, kSource, 0, kKill},
    {"sendmsg", &SyscallNumbers::sendmsg, kSource, 0, kKill},
    {"execve", &SyscallNumbers::execve, 0, 0, kKill},
    {"execveat", &SyscallNumbers::execveat, 0, 0, kKill},
    {"ptrace", &SyscallNumbers::ptrace, 0, 0, kKill},
    {"clone", &SyscallNumbers::clone, 0, 0, kKill},
    {"clone3", &SyscallNumbers::clone3, 0, 0, kKill},
    {"io_uring_setup", &SyscallNumbers::ioUringSetup, 0, 0, kKill},
};
// clang-format on

class FilterTest : public testing::TestWithParam<SyscallNumbers> {};

TEST_P(FilterTest, DecidesEachCallAsTheRulesSay) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  ASSERT_LE(program.size(), std::size_t{BPF_MAXINSNS});
  for (const Case& c : kCases) {
    if (numbers.*c.call == kAbsent) continue;
    EXPECT_EQ(RunFilter(program, Call(numbers, c.call, c.arg0, c.arg2)), c.action) << numbers.name << ": " << c.what;
  }
}

TEST_P(FilterTest, RefusesWhatItDoesNotName) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  seccomp_data unnamed = Call(numbers, &SyscallNumbers::read);
  unnamed.nr = 999;
  EXPECT_EQ(RunFilter(program, unnamed), kEperm) << numbers.name;
  // A tracer (strace injecting a fault) skips a call by this number.
  seccomp_data skipped = unnamed;
  skipped.nr = -1;
  EXPECT_EQ(RunFilter(program, skipped), kAllow) << numbers.name;
}

TEST_P(FilterTest, KillsForeignArchitecturesAndX32) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  for (const SyscallNumbers& other : kShipped) {
    if (other.auditArch == numbers.auditArch) continue;
    seccomp_data foreign = Call(numbers, &SyscallNumbers::read, kSource);
    foreign.arch = other.auditArch;
    EXPECT_EQ(RunFilter(program, foreign), kKill) << numbers.name << " given " << other.name;
  }
  seccomp_data x32Read = Call(numbers, &SyscallNumbers::read, kSource);
  x32Read.nr |= 0x40000000;
  EXPECT_EQ(RunFilter(program, x32Read), numbers.hasX32 ? kKill : kEperm) << numbers.name;
}

// A typo in a hand-written table would most likely give two calls one number.
TEST_P(FilterTest, NamesEveryCallByANumberOfItsOwn) {
  const SyscallNumbers& numbers = GetParam();
  std::set<int> seen;
  for (const Rule& rule : Rules()) {
    const int number = numbers.*rule.call;
    if (number == kAbsent) continue;
    EXPECT_TRUE(seen.insert(number).second) << numbers.name << ": " << rule.name << " = " << number << " twice";
    EXPECT_FALSE(rule.reason.empty()) << rule.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, FilterTest, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<SyscallNumbers>& info) {
                           std::string name;
                           for (const char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The table this build uses against the C library's numbers; each
// architecture's build (run under its emulator) checks its own.
TEST(NativeNumbersTest, MatchTheCLibrary) {
  const SyscallNumbers* native = Native();
  ASSERT_NE(native, nullptr) << "an architecture the project does not ship";
#if defined(__x86_64__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_X86_64);
#elif defined(__aarch64__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_AARCH64);
#elif defined(__arm__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_ARM);
#elif defined(__riscv)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_RISCV64);
#endif
#define EXPECT_NUMBER(field, nr) EXPECT_EQ(native->field, nr) << #nr
  EXPECT_NUMBER(read, __NR_read);
  EXPECT_NUMBER(write, __NR_write);
  EXPECT_NUMBER(writev, __NR_writev);
  EXPECT_NUMBER(close, __NR_close);
#ifdef __NR_poll
  EXPECT_NUMBER(poll, __NR_poll);
#else
  EXPECT_EQ(native->poll, kAbsent);
#endif
  EXPECT_NUMBER(ppoll, __NR_ppoll);
#ifdef __NR_ppoll_time64
  EXPECT_NUMBER(ppollTime64, __NR_ppoll_time64);
#else
  EXPECT_EQ(native->ppollTime64, kAbsent);
#endif
  EXPECT_NUMBER(exit, __NR_exit);
  EXPECT_NUMBER(exitGroup, __NR_exit_group);
  EXPECT_NUMBER(rtSigreturn, __NR_rt_sigreturn);
  EXPECT_NUMBER(restartSyscall, __NR_restart_syscall);
  EXPECT_NUMBER(rtSigaction, __NR_rt_sigaction);
  EXPECT_NUMBER(rtSigprocmask, __NR_rt_sigprocmask);
  EXPECT_NUMBER(getpid, __NR_getpid);
  EXPECT_NUMBER(gettid, __NR_gettid);
  EXPECT_NUMBER(tgkill, __NR_tgkill);
  EXPECT_NUMBER(brk, __NR_brk);
#ifdef __NR_mmap2
  EXPECT_NUMBER(mmap, __NR_mmap2);
#else
  EXPECT_NUMBER(mmap, __NR_mmap);
#endif
  EXPECT_NUMBER(munmap, __NR_munmap);
#ifdef __NR_open
  EXPECT_NUMBER(open, __NR_open);
#else
  EXPECT_EQ(native->open, kAbsent);
#endif
  EXPECT_NUMBER(openat, __NR_openat);
  EXPECT_NUMBER(socket, __NR_socket);
  EXPECT_NUMBER(socketpair, __NR_socketpair);
  EXPECT_NUMBER(connect, __NR_connect);
  EXPECT_NUMBER(bind, __NR_bind);
  EXPECT_NUMBER(listen, __NR_listen);
  EXPECT_NUMBER(accept, __NR_accept);
  EXPECT_NUMBER(accept4, __NR_accept4);
#ifdef __NR_send
  EXPECT_NUMBER(send, __NR_send);
#else
  EXPECT_EQ(native->send, kAbsent);
#endif
  EXPECT_NUMBER(sendto, __NR_sendto);
  EXPECT_NUMBER(sendmsg, __NR_sendmsg);
  EXPECT_NUMBER(sendmmsg, __NR_sendmmsg);
  EXPECT_NUMBER(sendfile, __NR_sendfile);
  EXPECT_NUMBER(splice, __NR_splice);
  EXPECT_NUMBER(execve, __NR_execve);
  EXPECT_NUMBER(execveat, __NR_execveat);
  EXPECT_NUMBER(ptrace, __NR_ptrace);
  EXPECT_NUMBER(clone, __NR_clone);
  EXPECT_NUMBER(clone3, __NR_clone3);
#ifdef __NR_fork
  EXPECT_NUMBER(fork, __NR_fork);
  EXPECT_NUMBER(vfork, __NR_vfork);
#else
  EXPECT_EQ(native->fork, kAbsent);
  EXPECT_EQ(native->vfork, kAbsent);
#endif
  EXPECT_NUMBER(ioUringSetup, __NR_io_uring_setup);
#undef EXPECT_NUMBER
}

}  // namespace
}  // namespace confine
