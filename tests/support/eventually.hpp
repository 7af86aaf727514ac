// Bounded polling: every wait in the tests goes through here, so none can
// hang a test run.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

/// Polls `done` every couple of milliseconds until it holds or `patience`
/// runs out; whether it held. `done` runs at least once.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace testsupport
