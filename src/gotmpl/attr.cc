/*
 * Decides what kind of content an HTML attribute's value holds, from the attribute's name alone.
 * AttrTypeOf first strips a "data-" or namespace prefix, then looks the rest up in a fixed table,
 * and only for names missing there falls back to patterns in the name. The order matters, since an
 * exact entry has to win over a pattern.
 */
#include <map>

#include "gotmpl/escape_internal.h"

namespace vtr::gotmpl {
namespace {

using C = ContentType;

// The content of the HTML attributes whose values are not plain text.
const std::map<std::string_view, ContentType>& AttrTypes() {
  // Built once, on the first call, and never deleted, so the returned reference stays valid even
  // while static objects are destroyed at exit. The keys are views of string literals, which live
  // as long as the program; a key made from a temporary string would dangle. Lookup compares bytes
  // exactly, so names have to arrive in lower case to match.
  static const auto* types = new std::map<std::string_view, ContentType>{
      {"accept", C::kPlain},       {"accept-charset", C::kUnsafe},
      {"action", C::kURL},         {"alt", C::kPlain},
      {"archive", C::kURL},        {"async", C::kUnsafe},
      {"autocomplete", C::kPlain}, {"autofocus", C::kPlain},
      {"autoplay", C::kPlain},     {"background", C::kURL},
      {"border", C::kPlain},       {"checked", C::kPlain},
      {"cite", C::kURL},           {"challenge", C::kUnsafe},
      {"charset", C::kUnsafe},     {"class", C::kPlain},
      {"classid", C::kURL},        {"codebase", C::kURL},
      {"cols", C::kPlain},         {"colspan", C::kPlain},
      {"content", C::kUnsafe},     {"contenteditable", C::kPlain},
      {"contextmenu", C::kPlain},  {"controls", C::kPlain},
      {"coords", C::kPlain},       {"crossorigin", C::kUnsafe},
      {"data", C::kURL},           {"datetime", C::kPlain},
      {"default", C::kPlain},      {"defer", C::kUnsafe},
      {"dir", C::kPlain},          {"dirname", C::kPlain},
      {"disabled", C::kPlain},     {"draggable", C::kPlain},
      {"dropzone", C::kPlain},     {"enctype", C::kUnsafe},
      {"for", C::kPlain},          {"form", C::kUnsafe},
      {"formaction", C::kURL},     {"formenctype", C::kUnsafe},
      {"formmethod", C::kUnsafe},  {"formnovalidate", C::kUnsafe},
      {"formtarget", C::kPlain},   {"headers", C::kPlain},
      {"height", C::kPlain},       {"hidden", C::kPlain},
      {"high", C::kPlain},         {"href", C::kURL},
      {"hreflang", C::kPlain},     {"http-equiv", C::kUnsafe},
      {"icon", C::kURL},           {"id", C::kPlain},
      {"ismap", C::kPlain},        {"keytype", C::kUnsafe},
      {"kind", C::kPlain},         {"label", C::kPlain},
      {"lang", C::kPlain},         {"language", C::kUnsafe},
      {"list", C::kPlain},         {"longdesc", C::kURL},
      {"loop", C::kPlain},         {"low", C::kPlain},
      {"manifest", C::kURL},       {"max", C::kPlain},
      {"maxlength", C::kPlain},    {"media", C::kPlain},
      {"mediagroup", C::kPlain},   {"method", C::kUnsafe},
      {"min", C::kPlain},          {"multiple", C::kPlain},
      {"name", C::kPlain},         {"novalidate", C::kUnsafe},
      {"open", C::kPlain},         {"optimum", C::kPlain},
      {"pattern", C::kUnsafe},     {"placeholder", C::kPlain},
      {"poster", C::kURL},         {"profile", C::kURL},
      {"preload", C::kPlain},      {"pubdate", C::kPlain},
      {"radiogroup", C::kPlain},   {"readonly", C::kPlain},
      {"rel", C::kUnsafe},         {"required", C::kPlain},
      {"reversed", C::kPlain},     {"rows", C::kPlain},
      {"rowspan", C::kPlain},      {"sandbox", C::kUnsafe},
      {"spellcheck", C::kPlain},   {"scope", C::kPlain},
      {"scoped", C::kPlain},       {"seamless", C::kPlain},
      {"selected", C::kPlain},     {"shape", C::kPlain},
      {"size", C::kPlain},         {"sizes", C::kPlain},
      {"span", C::kPlain},         {"src", C::kURL},
      {"srcdoc", C::kHTML},        {"srclang", C::kPlain},
      {"srcset", C::kSrcset},      {"start", C::kPlain},
      {"step", C::kPlain},         {"style", C::kCSS},
      {"tabindex", C::kPlain},     {"target", C::kPlain},
      {"title", C::kPlain},        {"type", C::kUnsafe},
      {"usemap", C::kURL},         {"value", C::kUnsafe},
      {"width", C::kPlain},        {"wrap", C::kPlain},
      {"xmlns", C::kURL},
  };
  return *types;
}

}  // namespace

ContentType AttrTypeOf(std::string_view name) {
  // A custom attribute is treated like the one it is named after: "data-href" is looked up as
  // "href" and gives kURL, and "data-onclick" reaches the "on" test below and gives kJS.
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    // Namespace declarations such as "xmlns:svg" are URLs whatever follows the colon. With another
    // prefix only the part after the first colon counts, so "xlink:href" becomes "href".
    if (name.substr(0, colon) == "xmlns") return C::kURL;
    name.remove_prefix(colon + 1);
  }
  const auto& types = AttrTypes();
  // Has to precede the patterns: "srcset", "srcdoc" and "srclang" all contain "src" and would
  // otherwise come out as kURL instead of kSrcset, kHTML and kPlain.
  if (auto it = types.find(name); it != types.end()) return it->second;
  // Event handlers are recognized by prefix, so they need no table entries. Testing this before
  // the substrings makes a name like "onurlchange" kJS, not kURL.
  if (name.starts_with("on")) return C::kJS;
  // A guess for custom names that seem to hold an address: "data-imgsrc" arrives here as "imgsrc"
  // and gives kURL. The match may be anywhere in the name, so "curl" counts too.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return C::kURL;
  }
  // Reached by unknown names with no telling pattern, such as "data-count", and by an empty name,
  // which is what "data-" alone leaves.
  return C::kPlain;
}

}  // namespace vtr::gotmpl
