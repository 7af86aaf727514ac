// Fuzz target for the DWARF line-table reader of the abort report.
//
// The reader runs over the binary's own file while the process is on its way
// out, so whatever the bytes, a lookup must end, touch nothing outside them
// and name a file only from text that stands in them. The first eight bytes
// choose the address looked up; the rest are the line section, and serve as
// the string sections too so that string offsets land somewhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "elf_image.hpp"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t address = 0;
  const std::size_t addressBytes = size < sizeof address ? size : sizeof address;
  std::memcpy(&address, data, addressBytes);
  const std::span<const unsigned char> lines(data + addressBytes, size - addressBytes);

  const std::optional<abortreport::SourcePosition> found =
      abortreport::FindSourcePosition(lines, lines, lines, address);
  // A path is a file name, perhaps joined to a directory name, both read from the input.
  if (found) Check(found->file.size() <= 2 * lines.size() + 1);
  // The same lookup gives the same answer: nothing carries over between calls.
  const std::optional<abortreport::SourcePosition> again =
      abortreport::FindSourcePosition(lines, lines, lines, address);
  Check(found.has_value() == again.has_value());
  if (found) Check(found->file == again->file && found->line == again->line);
  return 0;
}
