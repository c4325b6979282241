// JSON text as the language's toJSON and fromJSON read and write it.
// Internal to the expression module.
#ifndef VTR_EXPR_JSON_TEXT_H_
#define VTR_EXPR_JSON_TEXT_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "expr/value.h"

namespace vtr::expr::internal {

// Indented JSON (two spaces), map keys in order, floats in shortest form,
// "<", ">" and "&" escaped, as Go's json.MarshalIndent writes it. Throws
// Panic for NaN and infinities.
std::string ToJsonText(const Value& value);

// Decodes JSON text; every number becomes a float.
Result<nlohmann::json> ParseJsonText(std::string_view text);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_JSON_TEXT_H_
