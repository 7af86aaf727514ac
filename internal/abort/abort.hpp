// The abort: the program's one way to stop on a condition it refuses to run
// under (such as a missing acknowledgement).
//
// Abort writes the report to standard error in full: "panic: <message>", an
// empty line, then the calling thread's stack, innermost call first: each
// function's name, then its source file and line where the build kept line
// tables, else the binary and offset that locate it. The process
// then exits with status 2, as an ordinary exit rather than by a signal.
#pragma once

#include <string>
#include <string_view>

namespace abortreport {

/// Writes the report and exits with status 2.
[[noreturn]] void Abort(std::string_view message);

/// The report without writing it: the header, the empty line and the stack
/// of the caller. Frames of this layer itself are left out.
std::string Report(std::string_view message);

}  // namespace abortreport
