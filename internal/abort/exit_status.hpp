// The statuses the process ends with, for main and the abort alike.
//
// It lives beside the abort because the abort is the one place below main
// that ends the process; main already depends on it, so both see one list.
#pragma once

namespace exitstatus {

enum ExitStatus : int {
  kSuccess = 0,         ///< the stream was received, or help was asked for
  kServerFailed = 1,    ///< the server returned an error
  kUsageOrRefused = 2,  ///< an option error, or the acknowledgement missing or refused (the abort)
};

}  // namespace exitstatus
