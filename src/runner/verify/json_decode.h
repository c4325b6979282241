// JSON bodies decoded as the host tool's decoder reads them into generic
// values, so that expressions see the same kinds and users the same errors.
//
//   Result<nlohmann::json> v = DecodeJson(body);
//
// Every number becomes a float (a double), as in the host tool; invalid
// UTF-8 inside strings decodes as U+FFFD. Syntax errors read as the host
// tool's decoder words them:
//   "unexpected end of JSON input"                        empty or cut short
//   "invalid character 'x' looking for beginning of value"
//   "invalid character '}' after object key"              (and the other
//                                                         places a character
//                                                         can be wrong in)
//   "exceeded max depth"                                  more than 10000
//                                                         nested levels
// The decoder does not recurse, so no input can exhaust the stack; the
// depth limit keeps the decoded value safe for consumers that do.
//
// Thread-safe; nothing is cached.
#ifndef VTR_RUNNER_VERIFY_JSON_DECODE_H_
#define VTR_RUNNER_VERIFY_JSON_DECODE_H_

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"

namespace vtr::runner::verify {

inline constexpr int kMaxJsonDepth = 10000;

// How numbers decode: as floats (the host tool's generic values), or as
// written (integers stay integers, for readers that care, such as schema
// validation).
enum class Numbers { kFloat, kAsWritten };

// Decodes one JSON value of any kind; blanks around it are allowed,
// anything else after it is an error ("invalid character 'x' after
// top-level value").
Result<nlohmann::json> DecodeJson(std::string_view text, Numbers numbers = Numbers::kFloat);

// Decodes a JSON object into a map: an object, or null (which decodes to
// null without error). Another kind of value fails with
// "json: cannot unmarshal KIND into Go value of type map[string]interface {}"
// where KIND is array, number, string or bool.
Result<nlohmann::json> DecodeJsonObject(std::string_view text);

// Why a decoded value is no map ("array", "number", ...), as in the
// message above; empty for objects and null.
std::string_view NonObjectKind(const nlohmann::json& value);

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_JSON_DECODE_H_
