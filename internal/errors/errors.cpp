#include "errors.hpp"

#include <cctype>
#include <cstring>

namespace errors {

Error Error::New(std::string message) { return Error(std::make_shared<const std::string>(std::move(message))); }

Error Error::FromErrno(std::string_view call, int errnum) {
  std::string message(call);
  message += ": ";
  message += ErrnoText(errnum);
  return New(std::move(message));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return message_ ? *message_ : empty;
}

// Function-local statics: created on first use, never destroyed before the
// last caller, and safe to reach from any thread.
const Error& EndOfStream() {
  static const Error value = Error::New("EOF");
  return value;
}

const Error& UnexpectedEndOfStream() {
  static const Error value = Error::New("unexpected EOF");
  return value;
}

const Error& ShortWrite() {
  static const Error value = Error::New("short write");
  return value;
}

const Error& InvalidWriteResult() {
  static const Error value = Error::New("invalid write result");
  return value;
}

std::string ErrnoText(int errnum) {
  // strerrordesc_np gives the untranslated text and, unlike strerror, tells
  // an unknown number apart by returning null.
  const char* description = strerrordesc_np(errnum);
  if (description == nullptr || *description == '\0') {
    return "errno " + std::to_string(errnum);
  }
  std::string text(description);
  if (text.size() >= 2 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace errors
