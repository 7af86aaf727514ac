#include "abort.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "stdio.hpp"

namespace abortreport {
namespace {

constexpr int kMaxFrames = 64;

// Function names of the running executable, read from its own symbol table.
// Works whether the binary is linked statically or dynamically, where the
// dynamic linker only knows exported names.
class ExecutableSymbols {
 public:
  ExecutableSymbols() {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status{};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      void* image = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (image != MAP_FAILED) {
        image_ = static_cast<const unsigned char*>(image);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    ::close(fd);
  }
  ~ExecutableSymbols() {
    if (image_) ::munmap(const_cast<unsigned char*>(image_), size_);
  }

  // The raw name of the function that holds `fileAddress`, if the table has one.
  std::optional<std::string> NameAt(std::uintptr_t fileAddress) const {
    if (!image_ || size_ < sizeof(Elf64_Ehdr)) return std::nullopt;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image_);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
      return std::nullopt;
    }
    if (header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr) > size_) return std::nullopt;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image_ + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
      if (sections[i].sh_type != SHT_SYMTAB) continue;
      const Elf64_Shdr& table = sections[i];
      if (table.sh_link >= header->e_shnum) continue;
      const Elf64_Shdr& strings = sections[table.sh_link];
      if (table.sh_offset + table.sh_size > size_ || strings.sh_offset + strings.sh_size > size_) continue;
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image_ + table.sh_offset);
      const std::size_t count = table.sh_size / sizeof(Elf64_Sym);
      for (std::size_t s = 0; s < count; ++s) {
        const Elf64_Sym& symbol = symbols[s];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
        if (fileAddress < symbol.st_value || fileAddress >= symbol.st_value + std::max<Elf64_Xword>(symbol.st_size, 1)) {
          continue;
        }
        if (symbol.st_name >= strings.sh_size) continue;
        return std::string(reinterpret_cast<const char*>(image_ + strings.sh_offset + symbol.st_name));
      }
    }
    return std::nullopt;
  }

 private:
  const unsigned char* image_ = nullptr;
  std::size_t size_ = 0;
};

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

std::string DescribeFrame(void* frame, const ExecutableSymbols& executable, std::uintptr_t loadBase) {
  // A return address points after the call; step back into it for the lookup.
  const auto address = reinterpret_cast<std::uintptr_t>(frame) - 1;
  Dl_info info{};
  const bool known = ::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr;
  const bool inExecutable = !known || info.dli_fbase == reinterpret_cast<void*>(loadBase) ||
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase) == loadBase;
  std::string function;
  std::string object;
  std::uintptr_t offset;
  if (inExecutable) {
    offset = address - loadBase;
    if (auto name = executable.NameAt(offset)) function = Demangle(*name);
    object = "/proc/self/exe";
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) object.assign(path, static_cast<std::size_t>(length));
  } else {
    offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname) function = Demangle(info.dli_sname);
    object = info.dli_fname;
  }
  if (function.empty()) function = "?";
  return function + "\n\t" + object + " +" + Hex(offset) + "\n";
}

}  // namespace

[[gnu::noinline]] std::string Report(std::string_view message) {
  void* addresses[kMaxFrames];
  const int depth = ::backtrace(addresses, kMaxFrames);
  const ExecutableSymbols executable;
  const std::uintptr_t loadBase = ExecutableLoadBase();
  std::string report = "panic: ";
  report.append(message);
  report += "\n\nmain thread [running]:\n";
  std::vector<std::string> frames;
  for (int i = 0; i < depth; ++i) frames.push_back(DescribeFrame(addresses[i], executable, loadBase));
  // The stack shown starts at whoever asked for the report: drop this
  // layer's own frames and anything above them (a sanitizer's interceptor
  // of backtrace, for one).
  std::size_t first = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].starts_with("abortreport::Report") || frames[i].starts_with("abortreport::Abort(")) first = i + 1;
  }
  for (std::size_t i = first; i < frames.size(); ++i) report += frames[i];
  return report;
}

void Abort(std::string_view message) {
  stdio::WriteStderr(Report(message));
  std::exit(2);
}

}  // namespace abortreport
