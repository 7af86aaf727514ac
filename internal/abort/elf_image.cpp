/*
 * Maps a whole executable and answers two questions about an address in it: which function holds
 * it, and which source line. Each lookup starts again from the mapped bytes: SectionHeaders
 * validates the ELF header, Contents turns one section header into a byte range, and the symbol
 * scan or the line-table search works on those ranges. The spans borrow from the mapping and must
 * not outlive the ElfImage, while the names and positions handed back are copies.
 */
#include "elf_image.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace abortreport {

ElfImage::ElfImage(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status{};
  // mmap rejects a length of zero, so an empty file ends like one that cannot be opened, with
  // image_ left empty.
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) image_ = {static_cast<const unsigned char*>(mapped), size};
  }
  ::close(fd);
}

ElfImage::~ElfImage() {
  // An empty image_ means nothing was mapped; copying is deleted, so the mapping is released once.
  if (!image_.empty()) ::munmap(const_cast<unsigned char*>(image_.data()), image_.size());
}

namespace {

// The section headers, when the file is a well-formed 64-bit ELF.
std::span<const Elf64_Shdr> SectionHeaders(std::span<const unsigned char> image) {
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return {};
  // The entry size must equal the struct's for the table to be indexed as an array. Dividing the
  // room left, rather than multiplying the count, cannot overflow: with 200 bytes after e_shoff
  // and 64-byte headers, at most 3 fit.
  if (header->e_shentsize != sizeof(Elf64_Shdr) || header->e_shoff > image.size() ||
      (image.size() - header->e_shoff) / sizeof(Elf64_Shdr) < header->e_shnum) {
    return {};
  }
  return {reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff), header->e_shnum};
}

std::span<const unsigned char> Contents(std::span<const unsigned char> image, const Elf64_Shdr& section) {
  // A NOBITS section occupies no bytes in the file. The offset is tested first so that the
  // subtraction after it cannot wrap.
  if (section.sh_type == SHT_NOBITS || section.sh_offset > image.size() ||
      section.sh_size > image.size() - section.sh_offset) {
    return {};
  }
  return image.subspan(section.sh_offset, section.sh_size);
}

}  // namespace

std::span<const unsigned char> ElfImage::Section(std::string_view name) const {
  std::span<const Elf64_Shdr> sections = SectionHeaders(image_);
  // A non-empty result also proves that the ELF header was checked, which the cast below relies
  // on.
  if (sections.empty()) return {};
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image_.data());
  if (header->e_shstrndx >= sections.size()) return {};
  std::span<const unsigned char> names = Contents(image_, sections[header->e_shstrndx]);
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= names.size()) continue;
    const char* start = reinterpret_cast<const char*>(names.data() + section.sh_name);
    const std::size_t room = names.size() - section.sh_name;
    if (std::string_view(start, strnlen(start, room)) == name) return Contents(image_, section);
  }
  return {};
}

std::optional<std::string> ElfImage::FunctionAt(std::uint64_t fileAddress) const {
  std::span<const Elf64_Shdr> sections = SectionHeaders(image_);
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    std::span<const unsigned char> symbolBytes = Contents(image_, table);
    std::span<const unsigned char> strings = Contents(image_, sections[table.sh_link]);
    const std::span<const Elf64_Sym> symbols(reinterpret_cast<const Elf64_Sym*>(symbolBytes.data()),
                                             symbolBytes.size() / sizeof(Elf64_Sym));
    for (const Elf64_Sym& symbol : symbols) {
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
      // A symbol of size 0 still matches its own first address. One at 0x1000 with size 0x20
      // covers 0x1000 to 0x101f; the first symbol that fits wins.
      const std::uint64_t size = std::max<std::uint64_t>(symbol.st_size, 1);
      if (fileAddress < symbol.st_value || fileAddress - symbol.st_value >= size) continue;
      if (symbol.st_name >= strings.size()) continue;
      const char* start = reinterpret_cast<const char*>(strings.data() + symbol.st_name);
      return std::string(start, strnlen(start, strings.size() - symbol.st_name));
    }
  }
  return std::nullopt;
}

std::optional<SourcePosition> ElfImage::SourceAt(std::uint64_t fileAddress) const {
  std::span<const unsigned char> lines = Section(".debug_line");
  if (lines.empty()) return std::nullopt;
  return FindSourcePosition(lines, Section(".debug_line_str"), Section(".debug_str"), fileAddress);
}

}  // namespace abortreport
