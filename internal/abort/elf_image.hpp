// The running executable's own file, mapped read-only, for naming the
// places on its stack: function names from the ELF symbol table and source
// lines from the DWARF line table, when the build kept them.
//
// Everything read from the file is bounds-checked: a stripped, truncated or
// odd binary yields "not found", never a crash, because this runs while the
// program is already on its way out.
//
// Why not elfutils' libdw: linked into this static binary it adds about
// 160 KiB, and the running binary's pages count towards its resident memory
// on every run, though only an abort ever reads the tables. This reader and
// the line-table one beside it come to about 17 KiB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace abortreport {

/// A source file and line.
struct SourcePosition {
  std::string file;
  std::uint64_t line = 0;
};

class ElfImage {
 public:
  /// Maps the file at path; an unreadable file gives an empty image.
  explicit ElfImage(const char* path);
  ~ElfImage();
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  /// The raw name of the function whose code holds fileAddress.
  std::optional<std::string> FunctionAt(std::uint64_t fileAddress) const;
  /// The source line whose code holds fileAddress.
  std::optional<SourcePosition> SourceAt(std::uint64_t fileAddress) const;

 private:
  /// The contents of the section with this name; empty when absent.
  std::span<const unsigned char> Section(std::string_view name) const;
  std::span<const unsigned char> image_;
};

/// Looks fileAddress up in DWARF (versions 2 to 5) line programs: the
/// .debug_line section and the string sections its file names may point into.
std::optional<SourcePosition> FindSourcePosition(std::span<const unsigned char> debugLine,
                                                 std::span<const unsigned char> debugLineStr,
                                                 std::span<const unsigned char> debugStr,
                                                 std::uint64_t fileAddress);

}  // namespace abortreport
