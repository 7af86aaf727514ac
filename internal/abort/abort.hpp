// The abort: the program's one way to stop on a condition it refuses to run
// under (such as a missing acknowledgement).
//
// Abort writes the report to standard error in full: "panic: <message>", an
// empty line, a line naming the thread and its state, then the calling
// thread's stack, innermost call first, two lines per call. The innermost
// call shown is Abort's caller: its name, then a tab and its source file
// (relative to the project root) and line, in every build, stripped or not.
// Each outer call is "?", then a tab, the file of the binary or library its
// code is in and the offset there ("\t/usr/bin/server +0x42db83"), for
// addr2line or a debugger to name. The process then exits with
// exitstatus::kUsageOrRefused, as an ordinary exit rather than by a signal.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace abortreport {

/// Writes the report and exits with status 2.
[[noreturn]] void Abort(std::string_view message, std::source_location caller = std::source_location::current());

/// The report without writing it: the header, the empty line and the stack
/// of the caller. Frames of this layer itself are left out.
std::string Report(std::string_view message, std::source_location caller = std::source_location::current());

}  // namespace abortreport
