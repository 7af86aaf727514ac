// FlagSet::Usage: the usage text, one line per option sorted byte-wise by
// name, aligned to the longest, with the default where it is not the zero value.
#include <algorithm>
#include <vector>

#include "flags.hpp"

namespace flags {

std::string FlagSet::Usage() const {
  std::string text = "Usage of " + programName_ + ":\n";

  std::vector<std::string> leftParts;
  std::size_t width = 0;
  for (const auto& [name, option] : options_) {
    std::string left = "      --" + name;
    if (std::string_view word = option->TypeWord(); !word.empty()) {
      left += ' ';
      left += word;
    }
    width = std::max(width, left.size());
    leftParts.push_back(std::move(left));
  }

  // options_ is ordered by name, so the lines come out sorted byte by byte.
  std::size_t line = 0;
  for (const auto& [name, option] : options_) {
    const std::string& left = leftParts[line++];
    text += left;
    text.append(width + 3 - left.size(), ' ');
    text += option->Help();
    if (!option->DefaultIsZero()) {
      text += " (default " + option->DefaultText() + ")";
    }
    text += '\n';
  }
  return text;
}

}  // namespace flags
