#include "function_name.hpp"

#include <algorithm>
#include <cctype>

namespace abortreport {
namespace {

constexpr std::string_view kGccAnonymous = "{anonymous}";
constexpr std::string_view kDemangledAnonymous = "(anonymous namespace)";

// Where the last "operator" keyword of a name begins, or npos: its symbol
// ("operator<", "operator()", "operator int") must not be read as brackets
// or as the space after a return type.
std::size_t OperatorKeyword(std::string_view name) {
  constexpr std::string_view keyword = "operator";
  for (std::size_t at = name.rfind(keyword); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : name.rfind(keyword, at - 1)) {
    const bool startsWord = at == 0 || name[at - 1] == ':' || name[at - 1] == ' ';
    const std::size_t after = at + keyword.size();
    const bool endsWord =
        after == name.size() || !(std::isalnum(static_cast<unsigned char>(name[after])) || name[after] == '_');
    if (startsWord && endsWord) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string QualifiedName(std::string_view signature) {
  std::string_view text = signature;
  if (const std::size_t with = text.find(" [with "); with != std::string_view::npos && text.ends_with(']')) {
    text = text.substr(0, with);
  }
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view qualifier : {" const", " volatile", " &&", " &", " noexcept"}) {
      if (text.ends_with(qualifier)) {
        text.remove_suffix(qualifier.size());
        stripped = true;
      }
    }
  }
  std::string_view name = text;
  if (text.ends_with(')')) {
    // The parameter list is the bracket that the last ")" closes.
    std::size_t depth = 0;
    std::size_t open = text.size();
    for (std::size_t i = text.size(); i-- > 0;) {
      if (text[i] == ')') ++depth;
      if (text[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
    if (open == text.size() || open == 0) return std::string(signature);
    name = text.substr(0, open);
  }
  // A return type ends at the last blank outside brackets, before any operator symbol.
  const std::string_view scope = name.substr(0, std::min(name.size(), OperatorKeyword(name)));
  int depth = 0;
  for (std::size_t i = scope.size(); i-- > 0;) {
    const char c = scope[i];
    if (c == '>' || c == ')') ++depth;
    if (c == '<' || c == '(') --depth;
    if (c == ' ' && depth == 0) {
      name.remove_prefix(i + 1);
      break;
    }
  }
  std::string qualified(name);
  for (std::size_t at = qualified.find(kGccAnonymous); at != std::string::npos;
       at = qualified.find(kGccAnonymous, at + kDemangledAnonymous.size())) {
    qualified.replace(at, kGccAnonymous.size(), kDemangledAnonymous);
  }
  return qualified;
}

}  // namespace abortreport
