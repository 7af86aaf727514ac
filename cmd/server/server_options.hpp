// The server's three options, defined in this one place: main parses its
// command line with them, and the option parser's tests and fuzz target
// check this very set, help texts and defaults included.
#pragma once

#include <cstdint>
#include <string>

#include "flags.hpp"

namespace serveroptions {

/// The options' values, tracking the set that defined them; valid while it lives.
struct Values {
  const std::uint16_t& port;
  const std::string& enc;
  const bool& stdio;
};

/// Defines --port (default 9443), --enc and --stdio on set.
inline Values Define(flags::FlagSet& set) {
  return {set.DefineUint16("port", 9443, "listening port; address is fixed to 0.0.0.0"),
          set.DefineText("enc", "", "transport encryption acknowledgement; pass none"),
          set.DefineBoolean("stdio", false, "run stdio demo instead of TCP server")};
}

}  // namespace serveroptions
