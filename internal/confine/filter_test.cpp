// The filter for every shipped architecture, run through a BPF interpreter
// here (a cross-built binary under an emulator cannot install it), and the
// hand-written numbers checked against the C library's on each
// architecture's own build.
#include "filter.hpp"

#include <linux/audit.h>
#include <linux/futex.h>
#include <signal.h>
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

// What the kernel hands the filter, as the bytes of struct seccomp_data on
// the table's own machine: every field in that architecture's byte order,
// so that a filter reading the wrong half of an argument on a big-endian
// table fails here, on whatever machine the tests run.
struct Image {
  bool bigEndian;
  unsigned char bytes[sizeof(seccomp_data)];
};

void Put(unsigned char* at, std::uint64_t value, int size, bool bigEndian) {
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (bigEndian ? size - 1 - i : i);
    at[i] = static_cast<unsigned char>(value >> shift);
  }
}

Image Lay(const SyscallNumbers& numbers, const seccomp_data& data) {
  Image image{numbers.bigEndian, {}};
  Put(image.bytes + offsetof(seccomp_data, nr), static_cast<std::uint32_t>(data.nr), 4, image.bigEndian);
  Put(image.bytes + offsetof(seccomp_data, arch), data.arch, 4, image.bigEndian);
  Put(image.bytes + offsetof(seccomp_data, instruction_pointer), data.instruction_pointer, 8, image.bigEndian);
  for (int i = 0; i < 6; ++i) Put(image.bytes + offsetof(seccomp_data, args) + 8 * i, data.args[i], 8, image.bigEndian);
  return image;
}

// Runs the instructions BuildFilter emits (absolute word loads, a mask,
// jumps on constants, returns) as the table's machine would: a word is
// loaded in its byte order. Anything else, or running off the end, is a
// fault.
std::optional<std::uint32_t> RunFilter(const std::vector<sock_filter>& program, const Image& image) {
  std::uint32_t accumulator = 0;
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& op = program[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % 4 != 0 || op.k + 4 > sizeof image.bytes) return std::nullopt;
        accumulator = 0;
        for (int i = 0; i < 4; ++i) {
          const int shift = 8 * (image.bigEndian ? 3 - i : i);
          accumulator |= static_cast<std::uint32_t>(image.bytes[op.k + i]) << shift;
        }
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        accumulator &= op.k;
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

// MAP_ANONYMOUS as the rows below write it: the table's own value takes its
// place (MIPS has 0x800, the others 0x20). It lies in the high word, so a
// row that kept it would fail.
constexpr std::uint64_t kAnonymousBit = std::uint64_t{1} << 40;

seccomp_data Data(const SyscallNumbers& numbers, int SyscallNumbers::*call, std::uint64_t arg0 = 0,
                  std::uint64_t arg2 = 0, std::uint64_t arg3 = 0, std::uint64_t arg4 = 0, std::uint64_t arg1 = 0) {
  seccomp_data data{};
  data.arch = numbers.auditArch;
  data.nr = numbers.*call;
  data.instruction_pointer = 0x0123456789ABCDEF;
  data.args[0] = arg0;
  data.args[1] = arg1;
  data.args[2] = arg2;
  data.args[3] = (arg3 & kAnonymousBit) ? (arg3 & ~kAnonymousBit) | numbers.mapAnonymous : arg3;
  data.args[4] = arg4;
  data.args[5] = 0xFFFFFFFF00000000;
  return data;
}

Image Call(const SyscallNumbers& numbers, int SyscallNumbers::*call, std::uint64_t arg0 = 0, std::uint64_t arg2 = 0,
           std::uint64_t arg3 = 0, std::uint64_t arg4 = 0, std::uint64_t arg1 = 0) {
  return Lay(numbers, Data(numbers, call, arg0, arg2, arg3, arg4, arg1));
}

struct Case {
  const char* what;
  int SyscallNumbers::*call;
  std::uint64_t arg0, arg2;
  std::uint32_t action;
  std::uint64_t arg3 = 0, arg4 = 0;  // mmap's flags and descriptor
  std::uint64_t arg1 = 0;            // futex's operation
};

using N = SyscallNumbers;
constexpr std::uint64_t kNoFd = ~std::uint64_t{0};  // -1 as the C library passes it
constexpr std::uint64_t kAnonymous = MAP_PRIVATE | kAnonymousBit;
constexpr std::uint64_t kWakePrivate = FUTEX_WAKE | FUTEX_PRIVATE_FLAG;
constexpr std::uint64_t kRw = PROT_READ | PROT_WRITE;

// Every call the rules name, with what the documentation promises for it;
// a rule without a row here fails EveryRuleHasARow.
// clang-format off
const Case kCases[] = {
    {"read the source", &N::read, kSource, 0, kAllow},
    {"read anything else", &N::read, 0, 0, kEperm},
    {"read a descriptor whose high word alone is the source's", &N::read, std::uint64_t{kSource} << 32, 0, kEperm},
    {"write standard output", &N::write, 1, 0, kAllow},
    {"write standard error", &N::write, 2, 0, kAllow},
    {"write the source", &N::write, kSource, 0, kKill},
    {"write standard input", &N::write, 0, 0, kKill},
    {"write a descriptor whose low word is 1", &N::write, 0x100000001, 0, kAllow},  // the kernel takes an unsigned int
    {"write a descriptor whose high word alone is 1", &N::write, 0x100000000, 0, kKill},
    {"write a descriptor whose high word alone is 2", &N::write, 0x200000000, 0, kKill},
    {"writev standard error", &N::writev, 2, 0, kAllow},
    {"writev elsewhere", &N::writev, 7, 0, kKill},
    {"close", &N::close, kSource, 0, kAllow},
    {"poll", &N::poll, 0, 0, kAllow},
    {"ppoll", &N::ppoll, 0, 0, kAllow},
    {"ppoll_time64", &N::ppollTime64, 0, 0, kAllow},
    {"exit", &N::exit, 0, 0, kAllow},
    {"exit_group", &N::exitGroup, 3, 0, kAllow},
    {"rt_sigreturn", &N::rtSigreturn, 0, 0, kAllow},
    {"restart_syscall", &N::restartSyscall, 0, 0, kAllow},
    {"brk", &N::brk, 0, 0, kAllow},
    {"mmap private anonymous memory", &N::mmap, 0, kRw, kAllow, kAnonymous, kNoFd},
    {"mmap a reserve as malloc does", &N::mmap, 0, PROT_NONE, kAllow, kAnonymous | MAP_NORESERVE, kNoFd},
    {"mmap a stack", &N::mmap, 0, kRw, kAllow, kAnonymous | MAP_STACK | MAP_GROWSDOWN, kNoFd},
    {"mmap executable memory", &N::mmap, 0, PROT_READ | PROT_EXEC, kEperm, kAnonymous, kNoFd},
    {"mmap writable executable memory", &N::mmap, 0, kRw | PROT_EXEC, kEperm, kAnonymous, kNoFd},
    {"mmap a file, private", &N::mmap, 0, PROT_READ, kEperm, MAP_PRIVATE, 3},
    {"mmap a file, shared, read-only", &N::mmap, 0, PROT_READ, kEperm, MAP_SHARED, 3},
    {"mmap a file, shared, writable", &N::mmap, 0, kRw, kEperm, MAP_SHARED, 1},
    {"mmap standard input, private", &N::mmap, 0, PROT_READ, kEperm, MAP_PRIVATE, 0},
    {"mmap anonymous memory with a descriptor", &N::mmap, 0, kRw, kEperm, kAnonymous, kSource},
    {"mmap shared anonymous memory", &N::mmap, 0, kRw, kEperm, MAP_SHARED | kAnonymousBit, kNoFd},
    {"mmap anonymous memory, shared and validated", &N::mmap, 0, kRw, kEperm, MAP_SHARED_VALIDATE | kAnonymousBit, kNoFd},
    {"mmap with no type", &N::mmap, 0, kRw, kEperm, kAnonymousBit, kNoFd},
    {"the old mmap, its arguments in memory", &N::oldMmap, 0x7F0000001000, 0, kEperm},
    {"the old mmap, private anonymous memory", &N::oldMmap, 0, kRw, kEperm, kAnonymous, kNoFd},
    {"munmap", &N::munmap, 0, 0, kAllow},
    {"futex: wake a private futex, as pthread_once ends", &N::futex, 0, 0, kAllow, 0, 0, kWakePrivate},
    {"futex: wake a shared futex", &N::futex, 0, 0, kEperm, 0, 0, FUTEX_WAKE},
    {"futex: wait", &N::futex, 0, 0, kEperm, 0, 0, FUTEX_WAIT | FUTEX_PRIVATE_FLAG},
    {"futex: requeue", &N::futex, 0, 0, kEperm, 0, 0, FUTEX_CMP_REQUEUE | FUTEX_PRIVATE_FLAG},
    {"futex: the private wake in the high word alone", &N::futex, 0, 0, kEperm, 0, 0, kWakePrivate << 32},
    {"futex_time64: wake a private futex", &N::futexTime64, 0, 0, kAllow, 0, 0, kWakePrivate},
    {"futex_time64: wait", &N::futexTime64, 0, 0, kEperm, 0, 0, FUTEX_WAIT | FUTEX_PRIVATE_FLAG},
    {"rt_sigaction", &N::rtSigaction, SIGPIPE, 0, kAllow},
    {"rt_sigprocmask", &N::rtSigprocmask, SIG_UNBLOCK, 0, kAllow},
    {"getpid", &N::getpid, 0, 0, kAllow},
    {"gettid", &N::gettid, 0, 0, kAllow},
    {"tgkill this process", &N::tgkill, kSelf, 0, kAllow},
    {"tgkill another process", &N::tgkill, 1, 0, kKill},
    {"open", &N::open, 0, 0, kEperm},
    {"openat", &N::openat, 0, 0, kEperm},
    {"socket", &N::socket, 2, 0, kKill},
    {"socketcall: socket", &N::socketcall, 1, 0, kKill},
    {"socketcall: send", &N::socketcall, 9, 0, kKill},
    {"socketpair", &N::socketpair, 1, 0, kKill},
    {"connect", &N::connect, 3, 0, kKill},
    {"bind", &N::bind, 3, 0, kKill},
    {"listen", &N::listen, 3, 0, kKill},
    {"accept", &N::accept, 3, 0, kKill},
    {"accept4", &N::accept4, 3, 0, kKill},
    {"send", &N::send, kSource, 0, kKill},
    {"sendto", &N::sendto, kSource, 0, kKill},
    {"sendmsg", &N::sendmsg, kSource, 0, kKill},
    {"sendmmsg", &N::sendmmsg, kSource, 0, kKill},
    {"sendfile to the connection", &N::sendfile, kSource, 0, kKill},
    {"sendfile64 to the connection", &N::sendfile64, kSource, 0, kKill},
    {"splice", &N::splice, 0, 0, kKill},
    {"vmsplice", &N::vmsplice, 1, 0, kKill},
    {"tee", &N::tee, 0, 0, kKill},
    {"copy_file_range", &N::copyFileRange, 0, 0, kKill},
    {"pwrite64 to the connection", &N::pwrite64, kSource, 0, kKill},
    {"pwrite64 to standard output", &N::pwrite64, 1, 0, kKill},
    {"pwritev to the connection", &N::pwritev, kSource, 0, kKill},
    {"pwritev2 to the connection", &N::pwritev2, kSource, 0, kKill},
    {"pwritev2 to standard error", &N::pwritev2, 2, 0, kKill},
    {"kill another process", &N::kill, 1, 0, kKill},
    {"kill this process", &N::kill, kSelf, 0, kKill},
    {"tkill", &N::tkill, 1, 0, kKill},
    {"rt_sigqueueinfo", &N::rtSigqueueinfo, 1, 0, kKill},
    {"rt_tgsigqueueinfo", &N::rtTgsigqueueinfo, 1, 0, kKill},
    {"pidfd_send_signal", &N::pidfdSendSignal, 3, 0, kKill},
    {"pidfd_open", &N::pidfdOpen, 1, 0, kKill},
    {"pidfd_getfd", &N::pidfdGetfd, 3, 0, kKill},
    {"process_vm_readv", &N::processVmReadv, 1, 0, kKill},
    {"process_vm_writev", &N::processVmWritev, 1, 0, kKill},
    {"execve", &N::execve, 0, 0, kKill},
    {"execveat", &N::execveat, 0, 0, kKill},
    {"ptrace", &N::ptrace, 0, 0, kKill},
    {"clone", &N::clone, 0, 0, kKill},
    {"clone3", &N::clone3, 0, 0, kKill},
    {"fork", &N::fork, 0, 0, kKill},
    {"vfork", &N::vfork, 0, 0, kKill},
    {"io_uring_setup", &N::ioUringSetup, 0, 0, kKill},
};
// clang-format on

class FilterTest : public testing::TestWithParam<SyscallNumbers> {};

TEST_P(FilterTest, DecidesEachCallAsTheRulesSay) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  ASSERT_LE(program.size(), std::size_t{BPF_MAXINSNS});
  for (const Case& c : kCases) {
    if (numbers.*c.call == kAbsent) continue;
    EXPECT_EQ(RunFilter(program, Call(numbers, c.call, c.arg0, c.arg2, c.arg3, c.arg4, c.arg1)), c.action)
        << numbers.name << ": " << c.what;
  }
}

// MAP_ANONYMOUS is 0x800 on MIPS, 0x20 elsewhere: the other value is some
// other flag (MAP_DENYWRITE, MAP_RENAME), and with it the mapping is a
// file's.
// Where the one mmap takes its arguments in memory (s390x), neither form is
// allowed.
TEST_P(FilterTest, TakesMapAnonymousAsTheArchitectureNumbersIt) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  const std::uint64_t other = numbers.mapAnonymous == 0x800 ? 0x20 : 0x800;
  int SyscallNumbers::*const mmap = numbers.mmap != kAbsent ? &N::mmap : &N::oldMmap;
  ASSERT_NE(numbers.*mmap, kAbsent) << numbers.name << " has no mmap at all";
  EXPECT_EQ(RunFilter(program, Call(numbers, mmap, 0, kRw, MAP_PRIVATE | other, kNoFd)), kEperm) << numbers.name;
  EXPECT_EQ(RunFilter(program, Call(numbers, mmap, 0, kRw, MAP_PRIVATE | numbers.mapAnonymous, kNoFd)),
            numbers.mmap != kAbsent ? kAllow : kEperm)
      << numbers.name;
}

// The rows are written from the documentation, not from the rules, so a
// rule whose verdict changes fails above; here, a rule added without a row.
TEST(FilterRulesTest, EveryRuleHasARow) {
  for (const Rule& rule : Rules()) {
    bool named = false;
    for (const Case& c : kCases) named = named || c.call == rule.call;
    EXPECT_TRUE(named) << rule.name << " has no row in the table of cases";
  }
}

// What the documentation promises to kill is killed under every number the
// architecture has for it; the table of numbers names each alias (checked
// against the C library in NativeNumbersTest).
TEST_P(FilterTest, KillsEachKilledCallUnderEachOfItsNumbers) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  // clang-format off
  const std::set<std::string_view> killed = {
      "socket", "socketcall", "socketpair", "connect", "bind", "listen", "accept", "accept4",
      "send", "sendto", "sendmsg", "sendmmsg", "sendfile", "sendfile64", "splice",
      "vmsplice", "tee", "copy_file_range", "pwrite64", "pwritev", "pwritev2",
      "execve", "execveat", "clone", "clone3", "fork", "vfork", "io_uring_setup",
      "ptrace", "kill", "tkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo", "pidfd_send_signal",
      "pidfd_open", "pidfd_getfd", "process_vm_readv", "process_vm_writev"};
  // clang-format on
  std::set<std::string_view> ruled;
  for (const Rule& rule : Rules()) {
    if (!killed.contains(rule.name)) continue;
    ruled.insert(rule.name);
    if (numbers.*rule.call == kAbsent) continue;
    EXPECT_EQ(RunFilter(program, Call(numbers, rule.call, kSource)), kKill) << numbers.name << ": " << rule.name;
  }
  EXPECT_EQ(ruled, killed) << "a call the documentation says kills is missing from the rules";
}

TEST_P(FilterTest, RefusesWhatItDoesNotName) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  seccomp_data unnamed = Data(numbers, &SyscallNumbers::read);
  unnamed.nr = 999;
  EXPECT_EQ(RunFilter(program, Lay(numbers, unnamed)), kEperm) << numbers.name;
  // A tracer (strace injecting a fault) skips a call by this number.
  seccomp_data skipped = unnamed;
  skipped.nr = -1;
  EXPECT_EQ(RunFilter(program, Lay(numbers, skipped)), kAllow) << numbers.name;
}

// x86-64's kernel also runs the x32 ABI under the same audit architecture,
// its numbers marked by bit 30; the expectation comes from the architecture
// (<linux/audit.h>), not from the table's flag the filter is built from.
bool KernelRunsX32(const SyscallNumbers& numbers) { return numbers.auditArch == AUDIT_ARCH_X86_64; }

// Numbers of x32 calls as <asm/unistd_x32.h> gives them: read and write
// share x86-64's, sendmsg and execve have x32's own (518, 520).
constexpr std::uint32_t kX32Bit = 0x40000000;
constexpr std::uint32_t kX32Calls[] = {kX32Bit + 0, kX32Bit + 1, kX32Bit + 518, kX32Bit + 520};

TEST_P(FilterTest, KillsForeignArchitecturesAndX32) {
  const SyscallNumbers& numbers = GetParam();
  const auto program = BuildFilter(numbers, kSource, kSelf);
  for (const SyscallNumbers& other : kShipped) {
    if (other.auditArch == numbers.auditArch) continue;
    seccomp_data foreign = Data(numbers, &SyscallNumbers::read, kSource);
    foreign.arch = other.auditArch;
    EXPECT_EQ(RunFilter(program, Lay(numbers, foreign)), kKill) << numbers.name << " given " << other.name;
  }
  for (const std::uint32_t nr : kX32Calls) {
    seccomp_data x32 = Data(numbers, &SyscallNumbers::read, 1);
    x32.nr = static_cast<int>(nr);
    EXPECT_EQ(RunFilter(program, Lay(numbers, x32)), KernelRunsX32(numbers) ? kKill : kEperm)
        << numbers.name << " given " << nr;
  }
  // Above the x32 range, up to the tracer's -1: no architecture has such
  // numbers; on x86-64 they are killed with the x32 ones.
  for (const std::uint32_t nr : {0x80000000u, 0x9FFFFFFFu, 0xBFFFFFFFu, 0xC0000000u, 0xFFFFFFFEu}) {
    seccomp_data high = Data(numbers, &SyscallNumbers::read, kSource);
    high.nr = static_cast<int>(nr);
    EXPECT_EQ(RunFilter(program, Lay(numbers, high)), KernelRunsX32(numbers) ? kKill : kEperm)
        << numbers.name << " given " << nr;
  }
}

// The filter this build installs, for the target the compiler was given:
// on x86-64 (not its x32 ABI) an x32 call must kill, whatever the table says.
TEST(NativeNumbersTest, X32CallsKillWhereTheCompilerTargetsX8664) {
#if defined(__x86_64__) && !defined(__ILP32__)
  static_assert(__X32_SYSCALL_BIT == kX32Bit);
  const SyscallNumbers* native = Native();
  ASSERT_NE(native, nullptr);
  const auto program = BuildFilter(*native, kSource, kSelf);
  for (const std::uint32_t nr : kX32Calls) {
    seccomp_data x32{};
    x32.arch = AUDIT_ARCH_X86_64;
    x32.nr = static_cast<int>(nr);
    x32.args[0] = 1;
    EXPECT_EQ(RunFilter(program, Lay(*native, x32)), kKill) << "x32 call " << (nr - __X32_SYSCALL_BIT);
  }
#else
  GTEST_SKIP() << "the compiler targets no x86-64 here: no x32 beside it";
#endif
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
#elif defined(__i386__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_I386);
#elif defined(__powerpc64__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_PPC64LE);
#elif defined(__s390x__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_S390X);
#elif defined(__mips__) && _MIPS_SIM == _ABI64
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_MIPSEL64);
#elif defined(__mips__)
  EXPECT_EQ(native->auditArch, AUDIT_ARCH_MIPSEL);
#endif
  EXPECT_EQ(native->bigEndian, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  EXPECT_EQ(native->mapAnonymous, std::uint32_t{MAP_ANONYMOUS});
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
  // s390x's one mmap takes its arguments in memory: the table names it as
  // the old one.
#if defined(__s390x__)
  EXPECT_EQ(native->mmap, kAbsent);
  EXPECT_NUMBER(oldMmap, __NR_mmap);
#elif defined(__NR_mmap2)
  EXPECT_NUMBER(mmap, __NR_mmap2);
#ifdef __NR_mmap
  EXPECT_NUMBER(oldMmap, __NR_mmap);
#else
  EXPECT_EQ(native->oldMmap, kAbsent);
#endif
#else
  EXPECT_NUMBER(mmap, __NR_mmap);
  EXPECT_EQ(native->oldMmap, kAbsent);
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
#ifdef __NR_accept
  EXPECT_NUMBER(accept, __NR_accept);
#else
  EXPECT_EQ(native->accept, kAbsent);
#endif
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
#ifdef __NR_sendfile64
  EXPECT_NUMBER(sendfile64, __NR_sendfile64);
#else
  EXPECT_EQ(native->sendfile64, kAbsent);
#endif
#ifdef __NR_socketcall
  EXPECT_NUMBER(socketcall, __NR_socketcall);
#else
  EXPECT_EQ(native->socketcall, kAbsent);
#endif
  EXPECT_NUMBER(futex, __NR_futex);
#ifdef __NR_futex_time64
  EXPECT_NUMBER(futexTime64, __NR_futex_time64);
#else
  EXPECT_EQ(native->futexTime64, kAbsent);
#endif
  EXPECT_NUMBER(splice, __NR_splice);
  EXPECT_NUMBER(vmsplice, __NR_vmsplice);
  EXPECT_NUMBER(tee, __NR_tee);
  EXPECT_NUMBER(copyFileRange, __NR_copy_file_range);
  EXPECT_NUMBER(pwrite64, __NR_pwrite64);
  EXPECT_NUMBER(pwritev, __NR_pwritev);
  EXPECT_NUMBER(pwritev2, __NR_pwritev2);
  EXPECT_NUMBER(kill, __NR_kill);
  EXPECT_NUMBER(tkill, __NR_tkill);
  EXPECT_NUMBER(rtSigqueueinfo, __NR_rt_sigqueueinfo);
  EXPECT_NUMBER(rtTgsigqueueinfo, __NR_rt_tgsigqueueinfo);
  EXPECT_NUMBER(pidfdSendSignal, __NR_pidfd_send_signal);
  EXPECT_NUMBER(pidfdOpen, __NR_pidfd_open);
  EXPECT_NUMBER(pidfdGetfd, __NR_pidfd_getfd);
  EXPECT_NUMBER(processVmReadv, __NR_process_vm_readv);
  EXPECT_NUMBER(processVmWritev, __NR_process_vm_writev);
  EXPECT_NUMBER(execve, __NR_execve);
  EXPECT_NUMBER(execveat, __NR_execveat);
  EXPECT_NUMBER(ptrace, __NR_ptrace);
  EXPECT_NUMBER(clone, __NR_clone);
  EXPECT_NUMBER(clone3, __NR_clone3);
#ifdef __NR_fork
  EXPECT_NUMBER(fork, __NR_fork);
#else
  EXPECT_EQ(native->fork, kAbsent);
#endif
#ifdef __NR_vfork
  EXPECT_NUMBER(vfork, __NR_vfork);
#else
  EXPECT_EQ(native->vfork, kAbsent);
#endif
  EXPECT_NUMBER(ioUringSetup, __NR_io_uring_setup);
#undef EXPECT_NUMBER
}

}  // namespace
}  // namespace confine
