#include "abort.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exit_status.hpp"
#include "function_name.hpp"
#include "stdio.hpp"

namespace abortreport {
namespace {

constexpr int kMaxFrames = 64;

// Where the main executable is loaded: its addresses minus this are file addresses.
std::uintptr_t ExecutableLoadBase() {
  std::uintptr_t base = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
        return 1;  // the first object listed is the executable
      },
      &base);
  return base;
}

std::string ExecutablePath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "/proc/self/exe";
}

// A frame outside the caller is shown by where it is, not by name: the file
// it lives in and its offset there, which a debugger or addr2line turns into
// a function and line. In a static binary every such frame is the C
// library's start-up, which no source of ours explains.
std::string DescribeFrame(void* frame, const std::string& executable, std::uintptr_t loadBase) {
  // The offset shown is that of the call itself: the return address that
  // backtrace(3) gives, stepped back by one into the call instruction. The
  // return address belongs to the instruction after the call, which addr2line
  // names as the next line, or as the next function when the call is the
  // last instruction of its function (a call that never returns).
  const auto address = reinterpret_cast<std::uintptr_t>(frame) - 1;
  Dl_info info{};
  std::string object = executable;
  std::uintptr_t base = loadBase;
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr &&
      reinterpret_cast<std::uintptr_t>(info.dli_fbase) != loadBase) {
    object = info.dli_fname;
    base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  char offset[32];
  std::snprintf(offset, sizeof offset, " +0x%zx\n", static_cast<std::size_t>(address - base));
  return "?\n\t" + object + offset;
}

// The caller as the compiler saw it: its name and line hold in every build,
// with or without symbols and line tables.
std::string DescribeCaller(const std::source_location& caller) {
  return QualifiedName(caller.function_name()) + "\n\t" + caller.file_name() + ":" + std::to_string(caller.line()) +
         "\n";
}

// callerReturn is where control goes back to in the caller: the stack shown
// starts at that frame, which leaves out this layer's own frames and anything
// above them (a sanitizer's interceptor of backtrace, for one).
std::string Compose(std::string_view message, const std::source_location& caller, const void* callerReturn) {
  void* addresses[kMaxFrames];
  const int depth = ::backtrace(addresses, kMaxFrames);
  std::string report = "panic: ";
  report.append(message);
  report += "\n\nmain thread [running]:\n";
  report += DescribeCaller(caller);
  int outer = depth;
  for (int i = 0; i < depth; ++i) {
    if (addresses[i] == callerReturn) {
      outer = i + 1;  // the caller itself is shown above, from its source location
      break;
    }
  }
  if (outer < depth) {
    const std::string executable = ExecutablePath();
    const std::uintptr_t loadBase = ExecutableLoadBase();
    for (int i = outer; i < depth; ++i) report += DescribeFrame(addresses[i], executable, loadBase);
  }
  return report;
}

}  // namespace

[[gnu::noinline]] std::string Report(std::string_view message, std::source_location caller) {
  return Compose(message, caller, __builtin_return_address(0));
}

[[gnu::noinline]] void Abort(std::string_view message, std::source_location caller) {
  stdio::WriteStderr(Compose(message, caller, __builtin_return_address(0)));
  std::exit(exitstatus::kUsageOrRefused);
}

}  // namespace abortreport
