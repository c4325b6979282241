// A one-pass decoder for the common case of DecodeJson: well-formed UTF-8
// JSON within the depth limit, every number a float. Internal to
// json_decode.cc.
#ifndef VTR_RUNNER_VERIFY_JSON_FAST_DECODE_H_
#define VTR_RUNNER_VERIFY_JSON_FAST_DECODE_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vtr::runner::verify::internal {

// The decoded value, or nothing for any text that is not plain valid JSON
// (a syntax error, invalid UTF-8, a lone surrogate escape, a number out of
// range, too deep): the caller then takes the path that words the error.
// Iterative; builds the value directly, without a second pass.
std::optional<nlohmann::json> FastDecodeJson(std::string_view text, int max_depth);

}  // namespace vtr::runner::verify::internal

#endif  // VTR_RUNNER_VERIFY_JSON_FAST_DECODE_H_
