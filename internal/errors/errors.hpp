// Error values: the one way failures travel in this program.
//
// An Error is either absent (success) or present, carrying a message text.
// Errors are cheap to copy; copies share one immutable message, so two Errors
// are "the same value" exactly when they share it. The distinguished values
// below (end of stream and friends) are single objects and must be tested by
// identity with `Is`, never by comparing their text: a peer can send a
// message that reads "EOF".
//
// ErrnoText is the only place in the program that turns an errno into text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace errors {

class [[nodiscard]] Error {
 public:
  /// The absent error: success.
  Error() = default;

  /// A new present error with its own identity.
  static Error New(std::string message);
  /// A failed system call: "call: <system error text>".
  static Error FromErrno(std::string_view call, int errnum);

  /// True when the error is present (a failure).
  explicit operator bool() const { return message_ != nullptr; }
  /// The message; empty for the absent error.
  const std::string& Message() const;
  /// Identity: both absent, or both copies of the same created value.
  bool Is(const Error& other) const { return message_ == other.message_; }

 private:
  explicit Error(std::shared_ptr<const std::string> message) : message_(std::move(message)) {}
  std::shared_ptr<const std::string> message_;
};

/// End of stream, text "EOF": what a read reports when its source is exhausted.
const Error& EndOfStream();
/// Unexpected end of stream, text "unexpected EOF".
const Error& UnexpectedEndOfStream();
/// A writer that accepted fewer bytes than it was given without saying why.
const Error& ShortWrite();
/// A writer that reported a byte count below zero or above what it was given.
const Error& InvalidWriteResult();

/// The C library's message for errnum, its first letter lower-cased when the
/// second letter is lower case ("connection reset by peer"); "errno N" when
/// the library has no message for the number.
std::string ErrnoText(int errnum);

}  // namespace errors
