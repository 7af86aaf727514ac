// An inclusive range of code points, the unit of the printability table.
#pragma once

namespace quote {

/// The code points first..last, both included; first <= last.
struct CodePointRange {
  char32_t first;
  char32_t last;

  bool operator==(const CodePointRange&) const = default;
};

}  // namespace quote
