// A set of long command-line options ("--name value", "--name=value", and
// "--name" alone for booleans) and the parser for them.
//
// Parsing reads the arguments left to right:
// - "", "-" and anything not starting with "-" are set aside as non-option
//   arguments, and parsing goes on; "--" sets aside itself and everything after.
// - "--name=value" or "--name value" gives a value; a boolean named without
//   "=value" takes "true" and leaves the next argument alone. The last
//   occurrence of an option wins.
// - "--help" (unless the program defines a "help" option), "-h" and any
//   "-h..." ask for help; "-test.anything" is ignored; every other single-dash
//   argument is an error, as are unknown names and values that do not convert.
// - The first help request or error ends parsing; values given before it stay.
//
// The parser never prints and never exits: it returns an outcome, and the
// caller decides what to write and with which status to end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "option.hpp"

namespace flags {

struct ParseOutcome {
  enum class Status { Ok, Help, Error };
  Status status = Status::Ok;
  /// What went wrong, for Error; empty otherwise.
  std::string message;
};

/// main's argc and argv as a name and a list, safe for an empty argument
/// vector (argc 0, argv = {NULL}, which execve allows and kernels before 5.18
/// pass on as it is): InvocationName is argv[0], or "" when there is none, and
/// ArgumentsOf the arguments after it, none when there is no argv[0].
std::string InvocationName(int argc, char** argv);
std::vector<std::string> ArgumentsOf(int argc, char** argv);

class FlagSet {
 public:
  /// programName is shown in the usage text exactly as given.
  explicit FlagSet(std::string programName);

  // Define an option. The returned reference tracks the option's current
  // value and stays valid for the FlagSet's life (moves included).
  // The name must be new, not empty, not start with "-" and hold no "=";
  // anything else is a mistake in the program, which is stopped at once
  // (message on standard error, then abort), as such an option could never
  // be given.
  const std::uint16_t& DefineUint16(std::string name, std::uint16_t defaultValue, std::string help);
  const std::string& DefineText(std::string name, std::string defaultValue, std::string help);
  const bool& DefineBoolean(std::string name, bool defaultValue, std::string help);

  /// The option with exactly this name (case matters), or null.
  const Option* Lookup(std::string_view name) const;

  /// Parses the command line without its element 0 (the program name).
  ParseOutcome Parse(const std::vector<std::string>& arguments);

  /// The non-option arguments the last Parse set aside, in order, including a
  /// "--" that ended the options and everything after it.
  const std::vector<std::string>& NonOptionArguments() const { return nonOptionArguments_; }

  /// "Usage of <program>:" and one aligned line per option, sorted by name.
  std::string Usage() const;

 private:
  Option& Define(std::string name, Option::Value defaultValue, std::string help);

  std::string programName_;
  // Sorted by name, which is the order usage lists them in; each option lives
  // on the heap so references to its value survive later definitions.
  std::map<std::string, std::unique_ptr<Option>, std::less<>> options_;
  std::vector<std::string> nonOptionArguments_;
};

}  // namespace flags
