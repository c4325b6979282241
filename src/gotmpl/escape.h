// The contextual escaper of html/template: rewrites parse trees so that the
// output of every action is escaped for the HTML, CSS, JavaScript or URL
// context in which it appears, and fails for templates whose context is
// ambiguous.
#ifndef VTR_GOTMPL_ESCAPE_H_
#define VTR_GOTMPL_ESCAPE_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gotmpl/arena.h"
#include "gotmpl/parse.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

// The sanitisers the escaper attaches to actions, as html/template's
// _html_template_* functions.
enum class EscaperId : uint8_t {
  kAttrEscaper,
  kCommentEscaper,
  kCssEscaper,
  kCssValueFilter,
  kHtmlNameFilter,
  kHtmlEscaper,
  kJsRegexpEscaper,
  kJsStrEscaper,
  kJsValEscaper,
  kNospaceEscaper,
  kRcdataEscaper,
  kSrcsetEscaper,
  kUrlEscaper,
  kUrlFilter,
  kUrlNormalizer,
  kEvalArgs,         // text/template's print-like stringification
  kHtmlBuiltin,      // the predefined escaper "html"
  kUrlqueryBuiltin,  // the predefined escaper "urlquery"
};

// Go's name of an escaper: "_html_template_htmlescaper".
std::string_view EscaperName(EscaperId id);

// Applies `escapers` in order to `value` and appends the result to *out.
void ApplyEscapers(std::span<const EscaperId> escapers, const Value& value, std::string* out);

// Escapes every template of *trees (in their order) as an entry, with the
// templates each calls, adding context-specific copies of called templates
// to *trees, and records each entry's outcome in *results. Errors read as
// html/template's ("html/template:NAME:LINE:COL: ..."); a template that
// fails is left as it was.
void EscapeTemplates(TreeMap* trees, Arena* arena,
                     std::vector<std::pair<std::string_view, Status>>* results);

// html/template's escaping of text in HTML element content: & < > " ' +
// and NUL.
void AppendHtmlEscaped(std::string* out, std::string_view s);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_ESCAPE_H_
