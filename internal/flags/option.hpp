// One command-line option: its name, value kind, help text, default and
// current value, and whether the command line has given it a value.
//
// Options are made and changed only by their FlagSet; everyone else sees them
// read-only. The "given" mark is set by every value received from the command
// line, an empty one included, and is never cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace flags {

enum class Kind { Uint16, Text, Boolean };

class Option {
 public:
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  const std::string& Name() const { return name_; }
  Kind KindOf() const { return kind_; }
  const std::string& Help() const { return help_; }
  /// The default as text: decimal for Uint16, verbatim for Text, "true"/"false" for Boolean.
  const std::string& DefaultText() const { return defaultText_; }
  /// The current value, written like DefaultText.
  std::string ValueText() const;
  bool Given() const { return given_; }

  /// The word usage shows after the name: "uint16", "string", or empty for a Boolean.
  std::string_view TypeWord() const;
  /// True when the default is the kind's zero value (0, empty, false); usage leaves such defaults unsaid.
  bool DefaultIsZero() const;
  /// The value taken when the option is named without "=value": "true" for a
  /// Boolean; none for the others, which take the next argument instead.
  std::optional<std::string_view> ImpliedValue() const;

 private:
  friend class FlagSet;
  using Value = std::variant<std::uint16_t, std::string, bool>;

  Option(std::string name, Value defaultValue, std::string help);

  /// Converts text to this option's kind; on success stores it and marks the
  /// option given, otherwise leaves everything as it was and returns the
  /// conversion's error message.
  std::optional<std::string> Set(std::string_view text);

  std::string name_;
  Kind kind_;
  std::string help_;
  Value default_;
  std::string defaultText_;
  // Its alternative is fixed at construction, so the references FlagSet hands
  // out to it stay valid for the option's life.
  Value value_;
  bool given_ = false;
};

}  // namespace flags
