// The process's standard input, output and error as streams.
//
// They are process-wide and never closed here, so they are handed out as
// Reader/Writer only: nothing can call close on them. Nothing is buffered:
// a write returns once every byte is out, going on after partial writes,
// interrupted calls and a non-blocking descriptor that is not ready.
//
// Failures read "read /dev/stdin: <text>" or "write /dev/stdout: <text>".
// A write to standard output or error that finds the reading end gone ends
// the process at once by SIGPIPE with its default action, even when the
// signal was inherited as ignored or blocked: the data has nowhere to go and
// nobody is left to read a diagnostic.
#pragma once

#include <memory>
#include <string_view>

#include "stream.hpp"

namespace stdio {

/// Standard input (fd 0). A read of 0 bytes reports errors::EndOfStream().
std::shared_ptr<stream::Reader> Stdin();
/// Standard output (fd 1).
std::shared_ptr<stream::Writer> Stdout();
/// Standard error (fd 2).
std::shared_ptr<stream::Writer> Stderr();

/// Writes a diagnostic to standard error in full; a failure other than a
/// broken pipe is dropped, as there is nowhere left to report it.
void WriteStderr(std::string_view text);

}  // namespace stdio
