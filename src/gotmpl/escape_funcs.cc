// The sanitisers html/template attaches to actions, one per context.
#include <cstdio>

#include "golang/url.h"
#include "golang/utf8.h"
#include "gotmpl/escape.h"
#include "gotmpl/escape_internal.h"
#include "gotmpl/gofmt.h"
#include "gotmpl/gojson.h"
#include "gotmpl/text_escape.h"

namespace vtr::gotmpl {
namespace {

// Replacements for runes below 0x80; nullptr keeps the rune.
struct Replacements {
  // Indexed by an ASCII byte. The empty initialiser makes each slot null, so a table names just
  // the characters it changes.
  const char* by_rune[128] = {};
};

// For HTML text, quoted attribute values and RCDATA. NUL turns into the UTF-8 bytes of U+FFFD,
// while the other entries are character references.
Replacements HtmlTable() {
  Replacements t;
  t.by_rune[0] = "\xEF\xBF\xBD";
  t.by_rune['"'] = "&#34;";
  t.by_rune['&'] = "&amp;";
  t.by_rune['\''] = "&#39;";
  t.by_rune['+'] = "&#43;";
  t.by_rune['<'] = "&lt;";
  t.by_rune['>'] = "&gt;";
  return t;
}

// For unquoted attribute values. Whitespace or '>' would end such a value, so these characters are
// written as references too, along with '=' and the backquote. NUL becomes a reference here, not
// raw bytes.
Replacements HtmlNospaceTable() {
  Replacements t;
  t.by_rune[0] = "&#xfffd;";
  t.by_rune['\t'] = "&#9;";
  t.by_rune['\n'] = "&#10;";
  t.by_rune['\v'] = "&#11;";
  t.by_rune['\f'] = "&#12;";
  t.by_rune['\r'] = "&#13;";
  t.by_rune[' '] = "&#32;";
  t.by_rune['"'] = "&#34;";
  t.by_rune['&'] = "&amp;";
  t.by_rune['\''] = "&#39;";
  t.by_rune['+'] = "&#43;";
  t.by_rune['<'] = "&lt;";
  t.by_rune['='] = "&#61;";
  t.by_rune['>'] = "&gt;";
  t.by_rune['`'] = "&#96;";
  return t;
}

Replacements JsStrTable() {
  Replacements t;
  t.by_rune[0] = "\\u0000";
  t.by_rune['\t'] = "\\t";
  t.by_rune['\n'] = "\\n";
  t.by_rune['\v'] = "\\u000b";
  t.by_rune['\f'] = "\\f";
  t.by_rune['\r'] = "\\r";
  t.by_rune['"'] = "\\u0022";
  t.by_rune['`'] = "\\u0060";
  t.by_rune['&'] = "\\u0026";
  t.by_rune['\''] = "\\u0027";
  t.by_rune['+'] = "\\u002b";
  t.by_rune['/'] = "\\/";
  t.by_rune['<'] = "\\u003c";
  t.by_rune['>'] = "\\u003e";
  t.by_rune['\\'] = "\\\\";
  return t;
}

// For text placed inside a regular expression literal. Beyond the string escapes, the pattern
// operators get a backslash so that they match themselves: "a.b" becomes "a\.b".
Replacements JsRegexpTable() {
  Replacements t;
  t.by_rune[0] = "\\u0000";
  t.by_rune['\t'] = "\\t";
  t.by_rune['\n'] = "\\n";
  t.by_rune['\v'] = "\\u000b";
  t.by_rune['\f'] = "\\f";
  t.by_rune['\r'] = "\\r";
  t.by_rune['"'] = "\\u0022";
  t.by_rune['$'] = "\\$";
  t.by_rune['&'] = "\\u0026";
  t.by_rune['\''] = "\\u0027";
  t.by_rune['('] = "\\(";
  t.by_rune[')'] = "\\)";
  t.by_rune['*'] = "\\*";
  t.by_rune['+'] = "\\u002b";
  t.by_rune['-'] = "\\-";
  t.by_rune['.'] = "\\.";
  t.by_rune['/'] = "\\/";
  t.by_rune['<'] = "\\u003c";
  t.by_rune['>'] = "\\u003e";
  t.by_rune['?'] = "\\?";
  t.by_rune['['] = "\\[";
  t.by_rune['\\'] = "\\\\";
  t.by_rune[']'] = "\\]";
  t.by_rune['^'] = "\\^";
  t.by_rune['{'] = "\\{";
  t.by_rune['|'] = "\\|";
  t.by_rune['}'] = "\\}";
  return t;
}

// Apart from the doubled backslash, the entries are hex escapes of variable length with no
// terminator. CssEscape adds the space that ends one where the next character could be read as
// part of it.
Replacements CssTable() {
  Replacements t;
  t.by_rune[0] = "\\0";
  t.by_rune['\t'] = "\\9";
  t.by_rune['\n'] = "\\a";
  t.by_rune['\f'] = "\\c";
  t.by_rune['\r'] = "\\d";
  t.by_rune['"'] = "\\22";
  t.by_rune['&'] = "\\26";
  t.by_rune['\''] = "\\27";
  t.by_rune['('] = "\\28";
  t.by_rune[')'] = "\\29";
  t.by_rune['+'] = "\\2b";
  t.by_rune['/'] = "\\2f";
  t.by_rune[':'] = "\\3a";
  t.by_rune[';'] = "\\3b";
  t.by_rune['<'] = "\\3c";
  t.by_rune['>'] = "\\3e";
  t.by_rune['\\'] = "\\\\";
  t.by_rune['{'] = "\\7b";
  t.by_rune['}'] = "\\7d";
  return t;
}

// Filled during static initialisation and only read afterwards. A static initialiser in another
// source file must not escape text, because its order relative to these tables is unspecified.
const Replacements kHtml = HtmlTable();
const Replacements kHtmlNospace = HtmlNospaceTable();
const Replacements kJsStr = JsStrTable();
const Replacements kJsRegexp = JsRegexpTable();
const Replacements kCss = CssTable();

// html/template's htmlReplacer. With bad_runes false the noncharacters
// U+FDD0..U+FDEF and U+FFF0..U+FFFF become numeric references.
void HtmlReplace(std::string* out, std::string_view s, const Replacements& table, bool bad_runes) {
  // Bytes before `written` are already dealt with in `out`; bytes from there to `i` are unchanged
  // and wait to be copied in one run. For "a<b" the '<' flushes "a", appends "&lt;" and sets
  // `written` to 2, and the final append adds "b".
  size_t written = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* repl = table.by_rune[c]) {
        out->append(s.substr(written, i - written));
        out->append(repl);
        written = i + 1;
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t w = golang::DecodeRune(s.substr(i), &r);
    // U+FFFD lies in the second range, so with bad_runes false it is written as "&#xfffd;", the
    // same text the nospace table gives for NUL.
    if (!bad_runes && ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF))) {
      out->append(s.substr(written, i - written));
      // The longest result is "&#xffff;", eight characters and the terminator, so 16 bytes are
      // enough.
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%x;", r);
      out->append(buf);
      written = i + w;
    }
    i += w;
  }
  // Copies the tail after the last replacement, which is the whole input when nothing was
  // replaced.
  out->append(s.substr(written));
}

// html/template's replace for JavaScript: the table, then U+2028/U+2029.
void JsReplace(std::string* out, std::string_view s, const Replacements& table) {
  // Same deferred copying as in HtmlReplace: `written` is the end of the input already handled.
  size_t written = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* repl = table.by_rune[c]) {
        out->append(s.substr(written, i - written));
        out->append(repl);
        written = i + 1;
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t w = golang::DecodeRune(s.substr(i), &r);
    // JavaScript treats these two runes as line terminators, yet they lie above the ASCII table
    // and need their own test.
    if (r == 0x2028 || r == 0x2029) {
      out->append(s.substr(written, i - written));
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      written = i + w;
    }
    i += w;
  }
  out->append(s.substr(written));
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsCssSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Replaces characters through kCss and copies the unchanged runs between them. Non-ASCII runes
// have no replacement and are stepped over whole.
void CssEscape(std::string* out, std::string_view s) {
  size_t written = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t w = c < 0x80 ? 1 : golang::RuneLength(s.substr(i));
    const char* repl = c < 0x80 ? kCss.by_rune[c] : nullptr;
    if (!repl) {
      i += w;
      continue;
    }
    out->append(s.substr(written, i - written));
    out->append(repl);
    written = i + w;
    // A CSS hex escape takes in following hex digits and one whitespace character. "<a" therefore
    // becomes "\3c a", since "\3ca" would read as U+03CA. At the end of the input the space is
    // added as well, because the text that will follow is not known here. The doubled backslash is
    // complete in itself and needs no space.
    if (std::string_view(repl) != "\\\\" &&
        (written == s.size() || IsHex(s[written]) || IsCssSpace(s[written]))) {
      out->push_back(' ');
    }
    i += w;
  }
  out->append(s.substr(written));
}

// Tells whether a code point may stand in a CSS name. The gaps between the ranges leave out the
// surrogates and U+FFFE and U+FFFF.
bool IsCssNmchar(uint32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Drops at most one whitespace character, the one that ends a hex escape; CR LF counts as one.
// Further spaces belong to the text and stay.
std::string_view SkipCssSpace(std::string_view c) {
  if (c.empty()) return c;
  switch (c[0]) {
    case '\t':
    case '\n':
    case '\f':
    case ' ': return c.substr(1);
    case '\r':
      if (c.size() >= 2 && c[1] == '\n') return c.substr(2);
      return c.substr(1);
    default: return c;
  }
}

}  // namespace

// Resolves CSS backslash escapes, so the value filter can test the characters a browser would see.
// Each round copies the text up to the next backslash and then decodes one escape.
std::string DecodeCss(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string b;
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    // Either the input is used up or a lone backslash is left at its end, which is dropped.
    if (s.size() < 2) break;
    if (IsHex(s[1])) {
      // Digits start at s[1], and the limit of 7 on `j` allows at most six of them.
      size_t j = 2;
      while (j < s.size() && j < 7 && IsHex(s[j])) ++j;
      uint32_t r = 0;
      for (size_t k = 1; k < j; ++k) {
        char c = s[k];
        // Digits sort below letters in ASCII, so one comparison tells them apart. Setting bit 0x20
        // folds case: 'C' becomes 'c', giving 2 + 10 = 12.
        r = r * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // Past the last Unicode code point, the final digit is given back to the text. "\110000"
      // yields U+11000 followed by a literal "0". One step is enough, as six digits divided by 16
      // give at most 0xFFFFF.
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      b.append(golang::EncodeRune(r));
      s = SkipCssSpace(s.substr(j));
    } else {
      // Before anything but a hex digit the backslash just quotes the next rune, which is copied
      // whole even when it has several bytes.
      size_t n = golang::RuneLength(s.substr(1));
      b.append(s.substr(1, n));
      s.remove_prefix(1 + n);
    }
  }
  return b;
}

// Accepts a URL with no scheme or with http, https or mailto in any letter case. A colon after a
// slash does not mark a scheme, so "a/b:c" passes, while "javascript:x" fails, and so does ":x"
// with its empty scheme.
bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view protocol = s.substr(0, colon);
    if (protocol.find('/') == std::string_view::npos) {
      std::string lower;
      for (char c : protocol)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
      if (lower != "http" && lower != "https" && lower != "mailto") return false;
    }
  }
  return true;
}

// Appends `s` to `b` with percent-encoding, byte by byte, so a non-ASCII rune gives one %xx group
// per byte. The text is appended in full in either case; the result only tells whether some byte
// was encoded.
bool ProcessUrlOnto(std::string_view s, bool norm, std::string* b) {
  static const char* kHex = "0123456789abcdef";
  size_t written = 0;
  for (size_t i = 0, n = s.size(); i < n; ++i) {
    char c = s[i];
    // Reserved characters are kept when normalising; unreserved ones always.
    if (std::string_view("!#$&*+,/:;=?@[]").find(c) != std::string_view::npos) {
      if (norm) continue;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      continue;
    } else if (c == '%') {
      // An existing %xx group is kept when normalising, so it is not encoded twice. Otherwise the
      // '%' itself is encoded: "%20" becomes "%2520".
      if (norm && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) continue;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      continue;
    }
    b->append(s.substr(written, i - written));
    unsigned char u = static_cast<unsigned char>(c);
    b->push_back('%');
    b->push_back(kHex[u >> 4]);
    b->push_back(kHex[u & 15]);
    written = i + 1;
  }
  b->append(s.substr(written));
  return written != 0;
}

namespace {

bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Handles one srcset candidate, s[left, right), without its commas. It splits into leading space,
// a URL up to the next space, and the rest, such as " 2x". The URL is normalised and the other two
// are copied; if either check fails, one placeholder replaces the whole candidate.
void FilterSrcsetElement(std::string_view s, size_t left, size_t right, std::string* b) {
  size_t start = left;
  while (start < right && IsHtmlSpace(s[start])) ++start;
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (IsHtmlSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (IsSafeUrl(url)) {
    bool metadata_ok = true;
    // The rest may hold just ASCII letters, digits and spaces, which fits descriptors such as "2x"
    // or "640w". An empty rest passes.
    for (size_t i = end; i < right; ++i) {
      char c = s[i];
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!IsHtmlSpace(c) && !alnum) {
        metadata_ok = false;
        break;
      }
    }
    if (metadata_ok) {
      b->append(s.substr(left, start - left));
      ProcessUrlOnto(url, true, b);
      b->append(s.substr(end, right - end));
      return;
    }
  }
  b->append("#ZgotmplZ");
}

bool IsJsIdentPart(uint32_t r) {
  return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' ||
         (r >= 'a' && r <= 'z');
}

// Writes a value as a JavaScript expression by way of its JSON form. A failure to encode still
// gives a valid expression, null, with the message in a comment before it.
std::string JsValEscape(const Value& single) {
  Value a = single;
  if (a.kind() == Kind::kInt &&
      (a.num_type() == NumType::kDuration || a.num_type() == NumType::kMonth ||
       a.num_type() == NumType::kWeekday)) {
    a = Value::String(ToText(a));  // a Stringer
  }
  auto encoded = MarshalJSON(a);
  if (!encoded.ok()) {
    std::string msg = encoded.error().message();
    for (size_t p = msg.find("*/"); p != std::string::npos; p = msg.find("*/", p + 3)) {
      msg.replace(p, 2, "* /");
    }
    return " /* " + msg + " */null ";
  }
  const std::string& b = *encoded;
  if (b.empty()) return " null ";
  uint32_t first = static_cast<unsigned char>(b[0]);
  uint32_t last = static_cast<unsigned char>(b.back());
  // Spaces keep the value from merging with the template text beside it. One matching end pads
  // both: -5 becomes " -5 ", so "x-" before it does not turn into "x--5". A quoted string matches
  // at neither end and gets no padding.
  bool pad = IsJsIdentPart(first) || IsJsIdentPart(last);
  std::string out;
  if (pad) out.push_back(' ');
  out.append(b);  // MarshalJSON already writes U+2028 and U+2029 as escapes
  if (pad) out.push_back(' ');
  return out;
}

}  // namespace

// A single string is returned unchanged. Otherwise nil arguments are dropped before Sprint joins
// the rest, so they leave no text behind.
std::string Stringify(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) return std::string(args[0].str());
  std::vector<Value> present;
  for (const Value& v : args) {
    if (!v.is_nil()) present.push_back(v);
  }
  return Sprint(present);
}

// There is no default case, so a compiler that checks enum switches can point out an id added
// without a name.
std::string_view EscaperName(EscaperId id) {
  switch (id) {
    case EscaperId::kAttrEscaper: return "_html_template_attrescaper";
    case EscaperId::kCommentEscaper: return "_html_template_commentescaper";
    case EscaperId::kCssEscaper: return "_html_template_cssescaper";
    case EscaperId::kCssValueFilter: return "_html_template_cssvaluefilter";
    case EscaperId::kHtmlNameFilter: return "_html_template_htmlnamefilter";
    case EscaperId::kHtmlEscaper: return "_html_template_htmlescaper";
    case EscaperId::kJsRegexpEscaper: return "_html_template_jsregexpescaper";
    case EscaperId::kJsStrEscaper: return "_html_template_jsstrescaper";
    case EscaperId::kJsValEscaper: return "_html_template_jsvalescaper";
    case EscaperId::kNospaceEscaper: return "_html_template_nospaceescaper";
    case EscaperId::kRcdataEscaper: return "_html_template_rcdataescaper";
    case EscaperId::kSrcsetEscaper: return "_html_template_srcsetescaper";
    case EscaperId::kUrlEscaper: return "_html_template_urlescaper";
    case EscaperId::kUrlFilter: return "_html_template_urlfilter";
    case EscaperId::kUrlNormalizer: return "_html_template_urlnormalizer";
    case EscaperId::kEvalArgs: return "_eval_args_";
    case EscaperId::kHtmlBuiltin: return "html";
    case EscaperId::kUrlqueryBuiltin: return "urlquery";
  }
  return "";
}

// Runs one escaper over its arguments and returns the new text. Filters return a fixed placeholder
// containing "ZgotmplZ" in place of a value they refuse.
std::string RunEscaper(EscaperId id, std::span<const Value> args) {
  std::string out;
  switch (id) {
    case EscaperId::kAttrEscaper:
    case EscaperId::kHtmlEscaper:
    case EscaperId::kRcdataEscaper: HtmlReplace(&out, Stringify(args), kHtml, true); return out;
    case EscaperId::kNospaceEscaper:
      HtmlReplace(&out, Stringify(args), kHtmlNospace, false);
      return out;
    // The arguments are ignored and the output is empty, so values never show up inside comments.
    case EscaperId::kCommentEscaper: return out;
    case EscaperId::kHtmlNameFilter: {
      std::string s = Stringify(args);
      // In "checked {{.K}}={{.V}}" an empty K would make V the value of "checked", so an empty
      // name is replaced too.
      if (s.empty()) return "ZgotmplZ";
      for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
      }
      // The name must already be in lower case here. Just the names that AttrTypeOf calls plain go
      // on to the character check, which in turn refuses punctuation, as in "data-x".
      if (AttrTypeOf(s) != ContentType::kPlain) return "ZgotmplZ";
      for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return "ZgotmplZ";
      }
      return s;
    }
    case EscaperId::kUrlFilter: {
      std::string s = Stringify(args);
      // This step only checks the scheme and encodes nothing. The leading '#' makes the
      // placeholder a mere fragment reference.
      if (!IsSafeUrl(s)) return "#ZgotmplZ";
      return s;
    }
    case EscaperId::kUrlEscaper:
    case EscaperId::kUrlNormalizer: {
      std::string s = Stringify(args);
      if (ProcessUrlOnto(s, id == EscaperId::kUrlNormalizer, &out)) return out;
      return s;
    }
    case EscaperId::kSrcsetEscaper: {
      std::string s = Stringify(args);
      size_t written = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ',') {
          FilterSrcsetElement(s, written, i, &out);
          out.push_back(',');
          written = i + 1;
        }
      }
      // The part after the last comma is a candidate as well; without commas it is the whole
      // input.
      FilterSrcsetElement(s, written, s.size(), &out);
      return out;
    }
    case EscaperId::kJsValEscaper:
      // A lone argument keeps its type, so a number or a list stays one in the script. Any other
      // count is first joined into one string.
      if (args.size() == 1) return JsValEscape(args[0]);
      return JsValEscape(Value::String(Sprint(args)));
    case EscaperId::kJsStrEscaper: JsReplace(&out, Stringify(args), kJsStr); return out;
    case EscaperId::kJsRegexpEscaper:
      JsReplace(&out, Stringify(args), kJsRegexp);
      // An empty pattern between two slashes would read as "//", the start of a line comment.
      // "(?:)" is an empty group that matches the same thing.
      if (out.empty()) return "(?:)";
      return out;
    case EscaperId::kCssEscaper: CssEscape(&out, Stringify(args)); return out;
    case EscaperId::kCssValueFilter: {
      std::string s = Stringify(args);
      // Decoding comes first so that an escaped character, such as "\3c" for '<', meets the same
      // checks as a plain one. The decoded text is also what gets returned.
      std::string b = DecodeCss(s);
      std::string id_chars;
      for (size_t i = 0; i < b.size(); ++i) {
        char c = b[i];
        switch (c) {
          case 0:
          case '"':
          case '\'':
          case '(':
          case ')':
          case '/':
          case ';':
          case '@':
          case '[':
          case '\\':
          case ']':
          case '`':
          case '{':
          case '}':
          case '<':
          case '>': return "ZgotmplZ";
          case '-':
            // A single hyphen is fine, as in "-5px", but two in a row could form part of an HTML
            // comment delimiter.
            if (i != 0 && b[i - 1] == '-') return "ZgotmplZ";
            break;
          default:
            // Collects the ASCII name characters in lower case. Hyphens were taken by the case
            // above, and spaces and other characters are skipped, so "-moz-binding" is collected
            // as "mozbinding".
            if (static_cast<unsigned char>(c) < 0x80 &&
                IsCssNmchar(static_cast<unsigned char>(c))) {
              id_chars.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
            }
        }
      }
      // Some older browsers could run script through these two CSS features. The search covers the
      // collected characters, so splitting the word with spaces does not hide it.
      if (id_chars.find("expression") != std::string::npos ||
          id_chars.find("mozbinding") != std::string::npos) {
        return "ZgotmplZ";
      }
      return b;
    }
    case EscaperId::kEvalArgs: return EvalArgs(args);
    case EscaperId::kHtmlBuiltin: return HTMLEscapeString(EvalArgs(args));
    case EscaperId::kUrlqueryBuiltin: return golang::QueryEscape(EvalArgs(args));
  }
  return out;
}

// Runs the value through the escapers in order, each one receiving the previous output as a
// string, and appends the final text to `out`. `escapers` must not be empty, since its first entry
// is read unconditionally.
void ApplyEscapers(std::span<const EscaperId> escapers, const Value& value, std::string* out) {
  // The common case, a text escaped for HTML text, without copies.
  if (escapers.size() == 1 && escapers[0] == EscaperId::kHtmlEscaper) {
    if (value.kind() == Kind::kString) {
      HtmlReplace(out, value.str(), kHtml, true);
      return;
    }
    // The number type is tested as well because durations, months and weekdays share Kind::kInt
    // but print as text.
    if (value.kind() == Kind::kInt && value.num_type() == NumType::kInt) {
      out->append(std::to_string(value.int_value()));  // digits need no escaping
      return;
    }
  }
  // An invalid value is passed on as nil, which Stringify then drops.
  Value arg = value.valid() ? value : Value::Nil();
  std::string text = RunEscaper(escapers[0], std::span<const Value>(&arg, 1));
  for (size_t i = 1; i < escapers.size(); ++i) {
    Value s = Value::String(std::move(text));
    text = RunEscaper(escapers[i], std::span<const Value>(&s, 1));
  }
  out->append(text);
}

void AppendHtmlEscaped(std::string* out, std::string_view s) { HtmlReplace(out, s, kHtml, true); }

}  // namespace vtr::gotmpl
