// Function names as the abort report prints them: the qualified name alone,
// so that a frame named from the compiler's view of its caller and a frame
// named from the binary's symbol table read alike.
#pragma once

#include <string>
#include <string_view>

namespace abortreport {

/// Strips a signature (as std::source_location or the demangler writes it)
/// down to its qualified name: no return type, parameters, qualifiers or
/// template bindings, and GCC's "{anonymous}" spelled "(anonymous namespace)"
/// as the demangler does. A text it cannot take apart comes back unchanged.
std::string QualifiedName(std::string_view signature);

}  // namespace abortreport
