// The escaping functions of text/template, which the builtins html, js and
// urlquery apply.
#ifndef VTR_GOTMPL_TEXT_ESCAPE_H_
#define VTR_GOTMPL_TEXT_ESCAPE_H_

#include <span>
#include <string>
#include <string_view>

#include "gotmpl/value.h"

namespace vtr::gotmpl {

// template.HTMLEscapeString: & < > " ' as entities, NUL as U+FFFD.
std::string HTMLEscapeString(std::string_view s);

// template.JSEscapeString: \ ' " as backslash escapes, < > & = and
// control characters as \uXXXX, non-printable runes as \uXXXX.
std::string JSEscapeString(std::string_view s);

// The text of the builtins' arguments: a lone string itself, otherwise
// fmt.Sprint of the arguments with missing values as "<no value>".
std::string EvalArgs(std::span<const Value> args);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_TEXT_ESCAPE_H_
