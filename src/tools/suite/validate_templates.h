// What validate learns from one template field, with the renderer's engine
// and functions (render::RenderFuncs), without sending anything.
#ifndef VTR_TOOLS_SUITE_VALIDATE_TEMPLATES_H_
#define VTR_TOOLS_SUITE_VALIDATE_TEMPLATES_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::suite_tool {

// The error rendering `text` as the template `name` fails with whatever the
// data: a parse error ("template: body:1: ...") or an escaping error
// ("html/template:body:1:5: ..."). Errors that depend on the data are not
// reported. Texts the renderer copies without parsing have none.
std::optional<std::string> TemplateProblem(std::string_view name, std::string_view text);

// How HTML escaping changes the rendering of `text`: the first stretch
// where what the renderer sends (with escaping, and `sent_data`) differs
// from what was written (the template rendered without escaping, with
// `written_data`, the data as written before it was rendered itself).
// Values the data lacks are left out of the comparison.
struct EscapingChange {
  std::string written;  // as the template renders without escaping
  std::string sent;     // as the renderer sends it
};
std::optional<EscapingChange> FindEscapingChange(std::string_view text,
                                                 const nlohmann::json& written_data,
                                                 const nlohmann::json& sent_data);

// Whether an action of `text` calls a JSON encoder (toJson, toPrettyJson,
// toRawJson and their must- forms), and whether that action stands inside
// a JSON string of the surrounding text.
enum class JsonEncoderUse { kNone, kPlain, kInsideString };
JsonEncoderUse FindJsonEncoderUse(std::string_view text);

// Whether an action of `text` calls the function `name`.
bool CallsFunction(std::string_view text, std::string_view name);

// Whether `text` holds template syntax.
bool HasAction(std::string_view text);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_VALIDATE_TEMPLATES_H_
