// Feeds arbitrary command lines to the option parser.
//
// The input is split on NUL bytes (which no real argument can hold): the first
// piece is the program name, the rest are the arguments. Traps unless parsing
// ends in exactly one outcome with a message of the matching form, the usage
// text is exact for any program name, and a second parse on a fresh set agrees in every
// observable detail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flags.hpp"
#include "server_options.hpp"

namespace {

constexpr const char* kOptionLines =
    "      --enc string    transport encryption acknowledgement; pass none\n"
    "      --port uint16   listening port; address is fixed to 0.0.0.0 (default 9443)\n"
    "      --stdio         run stdio demo instead of TCP server\n";

struct Observed {
  flags::ParseOutcome outcome;
  std::uint16_t port;
  std::string enc;
  bool stdio;
  bool portGiven, encGiven, stdioGiven;
  std::vector<std::string> nonOptionArguments;
  std::string usage;

  bool operator==(const Observed& other) const {
    return outcome.status == other.outcome.status && outcome.message == other.outcome.message && port == other.port &&
           enc == other.enc && stdio == other.stdio && portGiven == other.portGiven && encGiven == other.encGiven &&
           stdioGiven == other.stdioGiven && nonOptionArguments == other.nonOptionArguments && usage == other.usage;
  }
};

Observed ParseOnce(const std::string& programName, const std::vector<std::string>& arguments) {
  flags::FlagSet set(programName);
  const auto [port, enc, stdio] = serveroptions::Define(set);
  flags::ParseOutcome outcome = set.Parse(arguments);
  return {std::move(outcome),
          port,
          enc,
          stdio,
          set.Lookup("port")->Given(),
          set.Lookup("enc")->Given(),
          set.Lookup("stdio")->Given(),
          set.NonOptionArguments(),
          set.Usage()};
}

bool IsKnownErrorForm(std::string_view message) {
  for (std::string_view prefix : {"bad flag syntax: ", "unknown flag: --",
                                  "unknown shorthand flag: ", "flag needs an argument: --", "invalid argument "}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

bool IsConsistent(const Observed& observed, const std::vector<std::string>& arguments) {
  using Status = flags::ParseOutcome::Status;
  switch (observed.outcome.status) {
    case Status::Ok:
    case Status::Help:
      if (!observed.outcome.message.empty()) return false;
      break;
    case Status::Error:
      if (!IsKnownErrorForm(observed.outcome.message)) return false;
      break;
    default:
      return false;
  }
  // A value can only differ from its default when the option was given.
  if (!observed.portGiven && observed.port != 9443) return false;
  if (!observed.encGiven && !observed.enc.empty()) return false;
  if (!observed.stdioGiven && observed.stdio) return false;
  // Set-aside arguments are copies of arguments, never more of them.
  if (observed.nonOptionArguments.size() > arguments.size()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t end = input.find('\0');
    pieces.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  std::string programName = pieces.front();
  std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

  Observed first = ParseOnce(programName, arguments);
  if (!IsConsistent(first, arguments)) __builtin_trap();
  if (first.usage != "Usage of " + programName + ":\n" + kOptionLines) __builtin_trap();
  if (!(ParseOnce(programName, arguments) == first)) __builtin_trap();
  return 0;
}
