// Function names as the abort report prints them: the qualified name alone,
// taken from the signature std::source_location gives for the caller.
#pragma once

#include <string>
#include <string_view>

namespace abortreport {

/// Strips a signature (as std::source_location writes it) down to its
/// qualified name: no return type, parameters, qualifiers or template
/// bindings, and GCC's "{anonymous}" spelled "(anonymous namespace)", the
/// form C++ tools print. A text it cannot take apart comes back unchanged.
std::string QualifiedName(std::string_view signature);

}  // namespace abortreport
