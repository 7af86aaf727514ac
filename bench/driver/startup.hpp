// Start-up: from spawning a receiver to its port accepting a connection.
//
// The clock starts just before fork and stops when a connect to the
// receiver's loopback port succeeds (the probe retries every 20 us while
// the port refuses). The probe is the receiver's one connection: it is
// closed at once without data, and the receiver must then exit 0.
#pragma once

#include <optional>
#include <string>

#include "transfer.hpp"

namespace bench {

struct StartupResult {
  bool ok = false;
  std::string failure;
  double seconds = 0;
};

StartupResult MeasureStartup(const ReceiverCommand& receiver, const Placement& placement);

}  // namespace bench
