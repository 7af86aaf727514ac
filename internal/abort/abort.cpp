#include "abort.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "elf_image.hpp"
#include "exit_status.hpp"
#include "function_name.hpp"
#include "stdio.hpp"

namespace abortreport {
namespace {

constexpr int kMaxFrames = 64;

std::string Demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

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

std::string Hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
  return text;
}

std::string DescribeFrame(void* frame, const ElfImage& executable, std::uintptr_t loadBase) {
  // A return address points after the call; step back into it for the lookup.
  const auto address = reinterpret_cast<std::uintptr_t>(frame) - 1;
  Dl_info info{};
  const bool known = ::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr;
  const bool inExecutable = !known || info.dli_fbase == reinterpret_cast<void*>(loadBase) ||
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase) == loadBase;
  std::string function;
  std::string object;
  std::uintptr_t offset;
  std::optional<SourcePosition> source;
  if (inExecutable) {
    offset = address - loadBase;
    if (auto name = executable.FunctionAt(offset)) function = Demangle(*name);
    source = executable.SourceAt(offset);
    object = "/proc/self/exe";
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) object.assign(path, static_cast<std::size_t>(length));
  } else {
    offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname) function = Demangle(info.dli_sname);
    object = info.dli_fname;
  }
  function = function.empty() ? "?" : QualifiedName(function);
  if (source) return function + "\n\t" + source->file + ":" + std::to_string(source->line) + "\n";
  return function + "\n\t" + object + " +" + Hex(offset) + "\n";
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
      outer = i + 1;
      break;
    }
  }
  if (outer < depth) {
    const ElfImage executable("/proc/self/exe");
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
