// Pieces shared by the escaper's context machine and its sanitisers.
#ifndef VTR_GOTMPL_ESCAPE_INTERNAL_H_
#define VTR_GOTMPL_ESCAPE_INTERNAL_H_

#include <span>
#include <string>
#include <string_view>

#include "gotmpl/escape.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

// What an attribute's value holds, by the attribute's name.
enum class ContentType { kPlain, kCSS, kHTML, kHTMLAttr, kJS, kJSStr, kURL, kSrcset, kUnsafe };

// The content type of attribute `name` (lower case), with html/template's
// heuristics for data- and namespaced attributes.
ContentType AttrTypeOf(std::string_view name);

// html/template's stringify: a lone string itself, otherwise fmt.Sprint of
// the arguments that are not nil.
std::string Stringify(std::span<const Value> args);

// Runs one sanitiser over `args`.
std::string RunEscaper(EscaperId id, std::span<const Value> args);

// CSS escape sequences decoded.
std::string DecodeCss(std::string_view s);

// Whether a URL's scheme, if any, is http, https or mailto.
bool IsSafeUrl(std::string_view s);

// Percent-encodes `s` onto *b (keeping reserved characters and valid
// escapes when `norm`); answers whether anything was encoded.
bool ProcessUrlOnto(std::string_view s, bool norm, std::string* b);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_ESCAPE_INTERNAL_H_
