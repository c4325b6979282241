// Go's fmt package over template Values: the output of print, printf and
// println, of printing an action's value, and of the function library's
// conversions to text.
//
// Every verb, flag, width, precision and argument index that Go's fmt knows
// is handled with Go's output, including its in-band error texts:
// "%!d(string=x)" for a verb that does not fit, "%!d(MISSING)",
// "%!(EXTRA int=1)", "%!(BADWIDTH)", "%!(BADPREC)", "%!(NOVERB)",
// "%!d(BADINDEX)". Widths and precisions follow Go's limits (a "*" argument
// beyond 1e6 is BADWIDTH), so output size per verb stays bounded.
#ifndef VTR_GOTMPL_GOFMT_H_
#define VTR_GOTMPL_GOFMT_H_

#include <span>
#include <string>
#include <string_view>

#include "gotmpl/value.h"

namespace vtr::gotmpl {

// fmt.Sprint: operands in their %v form; a blank between two operands when
// neither is a string.
std::string Sprint(std::span<const Value> args);
// fmt.Sprintln: operands joined by blanks, then a line break.
std::string Sprintln(std::span<const Value> args);
// fmt.Sprintf.
std::string Sprintf(std::string_view format, std::span<const Value> args);

// fmt.Sprint of one value, appended to *out.
void AppendSprint(std::string* out, const Value& v);
// fmt.Sprint of one value.
std::string ToText(const Value& v);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_GOFMT_H_
