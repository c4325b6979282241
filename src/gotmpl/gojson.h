// Go's encoding/json over template Values: the output of toJson and its
// relatives and of the JavaScript escaper.
//
// Maps encode with their keys in ascending order, []uint8 as Base64 text,
// floats in Go's form (1e+21, 1e-7, 0.5), and text with Go's escapes: with
// escape_html, "<", ">" and "&" as \u003c, \u003e and \u0026; always
// U+2028 and U+2029 as \u2028 and \u2029 and invalid UTF-8 as \ufffd.
#ifndef VTR_GOTMPL_GOJSON_H_
#define VTR_GOTMPL_GOJSON_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

struct JsonOptions {
  bool escape_html = true;  // json.Marshal's default
  std::string prefix;       // MarshalIndent's prefix and indent; no
  std::string indent;       // indentation when both are empty
};

// json.Marshal (or MarshalIndent). Fails as Go does for NaN and infinities
// ("json: unsupported value: NaN") and for functions
// ("json: unsupported type: func").
Result<std::string> MarshalJSON(const Value& v, const JsonOptions& options = {});

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_GOJSON_H_
