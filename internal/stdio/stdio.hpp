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

/// Puts a placeholder on every closed descriptor among 0, 1 and 2, so that no
/// socket or file opened later can take the number and have received bytes
/// written into it. A placeholder fails as a closed descriptor would in the
/// direction the program uses it: reading 0, writing 1 or 2 gives EBADF.
/// Costs one fcntl per descriptor when all three are open. Call it first
/// thing in main, before anything opens a descriptor.
void HoldClosedStandardDescriptors();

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
