// The escaper's model of where in an HTML document a point of the template
// output lies, and the transitions of that model over template text.
#ifndef VTR_GOTMPL_ESCAPE_CONTEXT_H_
#define VTR_GOTMPL_ESCAPE_CONTEXT_H_

#include <memory>
#include <string>
#include <string_view>

#include "gotmpl/parse.h"

namespace vtr::gotmpl {

enum class State : uint8_t {
  kText,
  kTag,
  kAttrName,
  kAfterName,
  kBeforeValue,
  kHTMLCmt,
  kRCDATA,
  kAttr,
  kURL,
  kSrcset,
  kJS,
  kJSDqStr,
  kJSSqStr,
  kJSBqStr,
  kJSRegexp,
  kJSBlockCmt,
  kJSLineCmt,
  kCSS,
  kCSSDqStr,
  kCSSSqStr,
  kCSSDqURL,
  kCSSSqURL,
  kCSSURL,
  kCSSBlockCmt,
  kCSSLineCmt,
  kError,
  kDead,
};
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };
enum class UrlPart : uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };
enum class Attr : uint8_t { kNone, kScript, kScriptType, kStyle, kURL, kSrcset };
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

// An escaping failure. Printed as html/template prints its errors.
struct EscapeError {
  const Node* node = nullptr;  // where, when known
  int line = 0;                // else the line, when known
  std::string name;            // the template, set when escaping ends
  std::string description;

  std::string Message() const;
};

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  Attr attr = Attr::kNone;
  Element element = Element::kNone;
  const Node* n = nullptr;  // the break or continue that ended a range body
  std::shared_ptr<EscapeError> err;

  bool operator==(const Context& o) const {
    return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx &&
           attr == o.attr && element == o.element && err == o.err;
  }

  // "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"
  std::string String() const;
  // The name of a template derived for this start context.
  std::string Mangle(std::string_view template_name) const;
};

Context FailedContext(const Node* node, int line, std::string description);

bool IsComment(State s);
bool IsInScriptLiteral(State s);

// The context after `s` starting in `c`, and how many bytes of `s` it
// consumed (html/template's contextAfterText).
std::pair<Context, size_t> ContextAfterText(Context c, std::string_view s);

// HTML character references in `s` decoded (html.UnescapeString).
std::string UnescapeHtml(std::string_view s);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_ESCAPE_CONTEXT_H_
