/*
 * Keeps a program's options in a name-sorted map and applies a command line to them. Each typed
 * define call goes through Define, which checks the name, stores the option on the heap and hands
 * back a reference to its live value. Parse then walks the arguments once, finds each option by
 * name, picks its value text and lets Option::Set convert it, so callers see results through the
 * references they already hold. Options must be defined before Parse, or their names are reported
 * as unknown.
 */
#include "flags.hpp"

#include <cstdio>
#include <cstdlib>

#include "quote.hpp"

namespace flags {
namespace {

ParseOutcome Failure(std::string message) { return {ParseOutcome::Status::Error, std::move(message)}; }

ParseOutcome HelpRequest() { return {ParseOutcome::Status::Help, {}}; }

}  // namespace

FlagSet::FlagSet(std::string programName) : programName_(std::move(programName)) {}

const std::uint16_t& FlagSet::DefineUint16(std::string name, std::uint16_t defaultValue, std::string help) {
  // The type of defaultValue selects the variant alternative that std::get asks for here; if the
  // two differed, std::get would throw.
  return std::get<std::uint16_t>(Define(std::move(name), defaultValue, std::move(help)).value_);
}

const std::string& FlagSet::DefineText(std::string name, std::string defaultValue, std::string help) {
  return std::get<std::string>(Define(std::move(name), std::move(defaultValue), std::move(help)).value_);
}

const bool& FlagSet::DefineBoolean(std::string name, bool defaultValue, std::string help) {
  return std::get<bool>(Define(std::move(name), defaultValue, std::move(help)).value_);
}

namespace {

// A bad definition is a mistake in the program, never in its input: stop
// at once, the way a failed assertion does, rather than run with an option
// nobody can give.
[[noreturn]] void RefuseDefinition(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

}  // namespace

Option& FlagSet::Define(std::string name, Option::Value defaultValue, std::string help) {
  if (name.empty() || name.front() == '-' || name.find('=') != std::string::npos) {
    RefuseDefinition("flag name cannot be given on a command line: " + quote::Quote(name));
  }
  if (options_.contains(name)) RefuseDefinition("flag redefined: " + name);
  std::unique_ptr<Option> option(new Option(name, std::move(defaultValue), std::move(help)));
  // Taken before the pointer moves into the map. The move hands over ownership but leaves the
  // Option at the same address.
  Option& defined = *option;
  options_.emplace(std::move(name), std::move(option));
  return defined;
}

const Option* FlagSet::Lookup(std::string_view name) const {
  // The map's std::less<> comparator lets a string_view be looked up without building a string.
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : found->second.get();
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& arguments) {
  // Only the set-aside list starts afresh; option values and given marks carry over from earlier
  // calls.
  nonOptionArguments_.clear();
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument.size() < 2 || argument[0] != '-') {
      nonOptionArguments_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      nonOptionArguments_.insert(nonOptionArguments_.end(), arguments.begin() + static_cast<std::ptrdiff_t>(index),
                                 arguments.end());
      break;
    }

    if (argument[1] != '-') {
      // Options are long only, so a single dash can merely ask for help or
      // carry a "-test." setting meant for someone else, which is skipped.
      std::string_view shorthand = std::string_view(argument).substr(1);
      if (shorthand.starts_with("test.")) continue;
      if (shorthand.front() == 'h') return HelpRequest();
      // Quotes just the first character, which may span several bytes, then repeats the whole
      // argument unescaped.
      return Failure("unknown shorthand flag: " + quote::QuoteCharacter(shorthand) + " in -" + std::string(shorthand));
    }

    std::string_view body = std::string_view(argument).substr(2);
    // The body cannot be empty here, because "--" was handled above, so front() is valid.
    if (body.front() == '-' || body.front() == '=') return Failure("bad flag syntax: " + argument);

    // Only the first "=" splits, so "--enc=a=b=" gives enc the value "a=b=". Without one, equals
    // is npos and substr takes the whole body.
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    auto found = options_.find(name);
    if (found == options_.end()) {
      // Asked only after the lookup failed, which lets a program define its own help option.
      if (name == "help") return HelpRequest();
      return Failure("unknown flag: --" + std::string(name));
    }
    Option& option = *found->second;

    std::string_view value;
    if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (std::optional<std::string_view> implied = option.ImpliedValue()) {
      value = *implied;
    } else if (index + 1 < arguments.size()) {
      // Taken whatever it looks like, so "--enc --stdio" sets enc to "--stdio".
      value = arguments[++index];
    } else {
      return Failure("flag needs an argument: --" + std::string(name));
    }

    if (std::optional<std::string> refused = option.Set(value)) {
      return Failure("invalid argument " + quote::Quote(value) + " for " + quote::Quote("--" + std::string(name)) +
                     " flag: " + *refused);
    }
  }
  return {};
}

std::string InvocationName(int argc, char** argv) { return argc > 0 && argv[0] != nullptr ? argv[0] : ""; }

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  // With argc 0 both ends are argv + 0, an empty range; skipping one element regardless would
  // start the range after its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace flags
