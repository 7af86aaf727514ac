// Starting a program and checking how it ended, for the tests: spawn.hpp
// with the expectations on an Ending.
#pragma once

#include <gtest/gtest.h>

#include "spawn.hpp"

namespace testsupport {

/// Expects an ordinary exit with this status, naming how it really ended.
inline void ExpectExit(const Ending& ending, int status) {
  EXPECT_TRUE(ending.ExitedWith(status)) << Describe(ending) << "; wanted exit " << status;
}

/// Expects the end by `signal` at its default action.
inline void ExpectSignal(const Ending& ending, int signal) {
  EXPECT_TRUE(!ending.exited && !ending.timedOut && ending.signal == signal)
      << Describe(ending) << "; wanted the default action of signal " << signal << " (" << ::strsignal(signal) << ")";
}

}  // namespace testsupport
