// Path modifiers ("@reverse", ...) (internal to the gjson module).
#ifndef VTR_GJSON_MODIFIERS_H_
#define VTR_GJSON_MODIFIERS_H_

#include <optional>
#include <string>
#include <string_view>

namespace vtr::gjson::modifiers {

// Applies the modifier `name` with argument `arg` (may be empty) to the
// JSON text `json`; nullopt for an unknown modifier or when the modifier
// finds nothing (@valid of invalid JSON).
std::optional<std::string> Apply(std::string_view name, std::string_view arg,
                                 std::string_view json);

}  // namespace vtr::gjson::modifiers

#endif  // VTR_GJSON_MODIFIERS_H_
