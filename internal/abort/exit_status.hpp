// The statuses the process ends with, for main and the abort alike.
//
// It lives beside the abort because the abort is the one place below main
// that ends the process with a status of its own (main's parse of the
// options is the other; the kernel ends it too, by SIGSYS when the filter
// kills a forbidden call, or by a signal the process does not catch); main
// already depends on it, so both see one list.
#pragma once

namespace exitstatus {

enum ExitStatus : int {
  kSuccess = 0,         ///< the stream was received, or help was asked for
  kServerFailed = 1,    ///< the server returned an error
  kUsageOrRefused = 2,  ///< an option error, or the acknowledgement missing or refused (the abort)
};

}  // namespace exitstatus
