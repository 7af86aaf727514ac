/*
 * Holds one option whose kind is fixed by the type of its default value, and turns argument text
 * into that type. The kind recorded at construction steers the later switches, so it must agree
 * with the alternative held in default_ and value_. Set goes through the conversions in
 * convert.hpp and reports a refusal as text, which the parser puts into its own message.
 */
#include "option.hpp"

#include <type_traits>

#include "convert.hpp"

namespace flags {
namespace {

Kind KindOfValue(const std::variant<std::uint16_t, std::string, bool>& value) {
  return std::visit(
      [](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::uint16_t>) {
          return Kind::Uint16;
        } else if constexpr (std::is_same_v<Held, std::string>) {
          return Kind::Text;
        } else {
          // Reached only for bool, the one alternative left; a new variant type would land here
          // unless it gets its own branch.
          return Kind::Boolean;
        }
      },
      value);
}

std::string TextOf(const std::variant<std::uint16_t, std::string, bool>& value) {
  return std::visit(
      [](const auto& held) -> std::string {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::uint16_t>) {
          return std::to_string(held);
        } else if constexpr (std::is_same_v<Held, std::string>) {
          return held;
        } else {
          return held ? "true" : "false";
        }
      },
      value);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list. value_
// must be declared after kind_, default_ and defaultText_, which read defaultValue before it is
// moved from.
Option::Option(std::string name, Value defaultValue, std::string help)
    : name_(std::move(name)),
      kind_(KindOfValue(defaultValue)),
      help_(std::move(help)),
      default_(defaultValue),
      defaultText_(TextOf(defaultValue)),
      value_(std::move(defaultValue)) {}

std::string Option::ValueText() const { return TextOf(value_); }

std::string_view Option::TypeWord() const {
  switch (kind_) {
    case Kind::Uint16:
      return "uint16";
    case Kind::Text:
      return "string";
    case Kind::Boolean:
      break;
  }
  return "";
}

bool Option::DefaultIsZero() const {
  switch (kind_) {
    case Kind::Uint16:
      return std::get<std::uint16_t>(default_) == 0;
    case Kind::Text:
      return std::get<std::string>(default_).empty();
    case Kind::Boolean:
      break;
  }
  // Only a boolean gets here, so std::get<bool> matches the alternative held.
  return !std::get<bool>(default_);
}

std::optional<std::string_view> Option::ImpliedValue() const {
  if (kind_ == Kind::Boolean) return "true";
  return std::nullopt;
}

// Returns nullopt on success, otherwise the reason for the refusal. Conversion comes before
// assignment, so a refused text changes neither the value nor the given mark.
std::optional<std::string> Option::Set(std::string_view text) {
  switch (kind_) {
    case Kind::Uint16: {
      Conversion<std::uint16_t> converted = ParseUint16(text);
      if (converted.status != ConversionStatus::Ok) return ConversionError("ParseUint16", text, converted.status);
      std::get<std::uint16_t>(value_) = converted.value;
      break;
    }
    case Kind::Text:
      // Any text is accepted, the empty one included, and assign copies it, so the caller's view
      // need not outlive the call.
      std::get<std::string>(value_).assign(text);
      break;
    case Kind::Boolean: {
      Conversion<bool> converted = ParseBool(text);
      if (converted.status != ConversionStatus::Ok) return ConversionError("ParseBool", text, converted.status);
      std::get<bool>(value_) = converted.value;
      break;
    }
  }
  given_ = true;
  return std::nullopt;
}

}  // namespace flags
