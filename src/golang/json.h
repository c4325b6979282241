// Go's encoding/json for the two scalars whose text has rules of its own:
// strings and floating-point numbers. The template engine's toJson and the
// expression language's toJSON both write through these.
#ifndef VTR_GOLANG_JSON_H_
#define VTR_GOLANG_JSON_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::golang {

// A JSON string literal for `text`, as encoding/json writes it: \" \\ \n
// \r \t, other control bytes as \u00XX, invalid UTF-8 as \ufffd, U+2028 and
// U+2029 as \u2028 and \u2029; with `escape_html`, "<", ">" and "&" as
// \u003c, \u003e and \u0026.
void AppendJSONString(std::string* out, std::string_view text, bool escape_html);

// A float64 (bits 64) or float32 (bits 32) as encoding/json writes it: the
// shortest text that reads back, in exponent form below 1e-6 and from 1e21
// on, with at least one exponent digit ("1e-7", "1e+21"). NaN and the
// infinities fail with "json: unsupported value: NaN" (or +Inf, -Inf) and
// append nothing.
Status AppendJSONFloat(std::string* out, double value, int bits = 64);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_JSON_H_
