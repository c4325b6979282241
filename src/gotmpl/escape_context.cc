/*
 * Works out which HTML, CSS, JavaScript or URL context a run of template text leads to, given the
 * context it starts in. ContextAfterText is the way in: it first looks for whatever ends the
 * current element or attribute value, then hands the text before that to Transition, which picks a
 * T-function by state. Such a function returns a new context and the number of bytes it used, so
 * the remainder has to be passed in again. All progress is carried in the Context value, and a
 * failure is simply a context in the kError state holding a message. Text of an unfinished
 * attribute value goes through UnescapeHtml first, so the CSS, JavaScript and URL rules see the
 * characters the browser would see.
 */
#include "gotmpl/escape_context.h"

#include <algorithm>
#include <cstring>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/escape_internal.h"
#include "gotmpl/gofmt.h"

namespace vtr::gotmpl {
namespace {

// The enumerator's value is the index into the table, so the names must stay in the order of the
// enum. The same holds for the other name functions below, whose results end up in Context::String
// and in the names Mangle builds.
const char* StateName(State s) {
  static const char* const kNames[] = {
      "stateText",       "stateTag",       "stateAttrName", "stateAfterName",   "stateBeforeValue",
      "stateHTMLCmt",    "stateRCDATA",    "stateAttr",     "stateURL",         "stateSrcset",
      "stateJS",         "stateJSDqStr",   "stateJSSqStr",  "stateJSBqStr",     "stateJSRegexp",
      "stateJSBlockCmt", "stateJSLineCmt", "stateCSS",      "stateCSSDqStr",    "stateCSSSqStr",
      "stateCSSDqURL",   "stateCSSSqURL",  "stateCSSURL",   "stateCSSBlockCmt", "stateCSSLineCmt",
      "stateError",      "stateDead"};
  return kNames[static_cast<int>(s)];
}
const char* DelimName(Delim d) {
  static const char* const kNames[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                       "delimSpaceOrTagEnd"};
  return kNames[static_cast<int>(d)];
}
const char* UrlPartName(UrlPart u) {
  static const char* const kNames[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag",
                                       "urlPartUnknown"};
  return kNames[static_cast<int>(u)];
}
const char* JsCtxName(JsCtx j) {
  static const char* const kNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
  return kNames[static_cast<int>(j)];
}
const char* AttrName(Attr a) {
  static const char* const kNames[] = {"attrNone",  "attrScript", "attrScriptType",
                                       "attrStyle", "attrURL",    "attrSrcset"};
  return kNames[static_cast<int>(a)];
}
const char* ElementName(Element e) {
  static const char* const kNames[] = {"elementNone", "elementScript", "elementStyle",
                                       "elementTextarea", "elementTitle"};
  return kNames[static_cast<int>(e)];
}

// %q of a byte string, optionally shortened to `runes` runes (%.32q).
std::string Q(std::string_view s, int runes = -1) {
  // A negative count means no shortening. A limit of 0 or more cuts the text before quoting, so
  // the quotes and escapes come on top of the limit.
  if (runes >= 0) return golang::Quote(golang::TruncateRunes(s, static_cast<size_t>(runes)));
  return golang::Quote(s);
}

// For errors found in the middle of text, where no node or line is known here. Message then prints
// the description without a location.
Context Fail(std::string description) { return FailedContext(nullptr, 0, std::move(description)); }

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Answers s.size() when nothing but white space is left, which callers test before they read s[i].
size_t EatWhiteSpace(std::string_view s, size_t i) {
  for (size_t j = i; j < s.size(); ++j) {
    if (!IsSpaceByte(s[j])) return j;
  }
  return s.size();
}

bool AsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool AsciiAlphaNum(char c) { return AsciiAlpha(c) || (c >= '0' && c <= '9'); }

// Folds ASCII letters alone, so the length never changes and offsets into the result match those
// of the input.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

// The end of the tag name at s[i..], and the special element it names.
std::pair<size_t, Element> EatTagName(std::string_view s, size_t i) {
  // Answering i itself means there is no tag name here; TText relies on that to treat the "<" as
  // plain text.
  if (i == s.size() || !AsciiAlpha(s[i])) return {i, Element::kNone};
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (AsciiAlphaNum(x)) {
      ++j;
      continue;
    }
    // "x-y" and "x:y", but not "x-", "-y" or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && AsciiAlphaNum(s[j + 1])) {
      // Takes the separator and the character after it together, as that character has just been
      // checked.
      j += 2;
      continue;
    }
    break;
  }
  std::string name = Lower(s.substr(i, j - i));
  Element e = Element::kNone;
  if (name == "script") e = Element::kScript;
  if (name == "style") e = Element::kStyle;
  if (name == "textarea") e = Element::kTextarea;
  if (name == "title") e = Element::kTitle;
  return {j, e};
}

// The end of the attribute name at s[i..], or an error for a quote or "<"
// inside it.
bool EatAttrName(std::string_view s, size_t i, size_t* end, Context* err) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>': *end = j; return true;
      case '\'':
      case '"':
      case '<': *err = Fail(Q(s.substr(j, 1)) + " in attribute name: " + Q(s, 32)); return false;
      default: break;
    }
  }
  *end = s.size();
  return true;
}

// The state that follows the ">" of an opening tag. TTag calls this with the element it has
// carried through the attributes.
State ElementContentType(Element e) {
  switch (e) {
    case Element::kNone: return State::kText;
    case Element::kScript: return State::kJS;
    case Element::kStyle: return State::kCSS;
    case Element::kTextarea:
    case Element::kTitle: return State::kRCDATA;
  }
  return State::kText;
}

// The state in which the value of an attribute starts. The type attribute of a script is read as a
// plain attribute here; its value is judged in ContextAfterText once it is complete.
State AttrStartState(Attr a) {
  switch (a) {
    case Attr::kNone: return State::kAttr;
    case Attr::kScript: return State::kJS;
    case Attr::kScriptType: return State::kAttr;
    case Attr::kStyle: return State::kCSS;
    case Attr::kURL: return State::kURL;
    case Attr::kSrcset: return State::kSrcset;
  }
  return State::kAttr;
}

using Step = std::pair<Context, size_t>;

// Looks for the first "<" that really opens a comment or a tag. In "a < b" the "<" is followed by
// a space, EatTagName finds no name, and the search goes on from there with the context unchanged.
Step TText(Context c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (i + 4 <= s.size() && s.substr(i, 4) == "<!--") {
      Context next;
      next.state = State::kHTMLCmt;
      return {next, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = EatTagName(s, i);
    if (j != i) {
      // A closing tag has no content of its own, so "</script>" must not lead into JavaScript when
      // its ">" is reached.
      if (end) e = Element::kNone;
      Context next;
      next.state = State::kTag;
      next.element = e;
      return {next, j};
    }
    k = j;
  }
}

Step TTag(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context next;
    next.state = ElementContentType(c.element);
    // The element is kept beyond the tag, since TSpecialTagEnd needs it to know which end tag
    // closes the content.
    next.element = c.element;
    return {next, i + 1};
  }
  size_t j;
  Context err;
  if (!EatAttrName(s, i, &j, &err)) return {err, s.size()};
  // An empty name here means that s[i] is "=": white space and ">" were dealt with above, and
  // quotes and "<" have already failed in EatAttrName.
  if (i == j) {
    return {Fail("expected space, attr name, or end of tag, but got " + Q(s.substr(i))), s.size()};
  }
  std::string name = Lower(s.substr(i, j - i));
  Attr attr = Attr::kNone;
  // Tested before the general lookup, because the value of this attribute decides whether the
  // element's content is script at all.
  if (c.element == Element::kScript && name == "type") {
    attr = Attr::kScriptType;
  } else {
    switch (AttrTypeOf(name)) {
      case ContentType::kURL: attr = Attr::kURL; break;
      case ContentType::kCSS: attr = Attr::kStyle; break;
      case ContentType::kJS: attr = Attr::kScript; break;
      case ContentType::kSrcset: attr = Attr::kSrcset; break;
      default: break;
    }
  }
  Context next;
  // A name that runs to the end of the text may go on in the next piece, so the state stays inside
  // the name; otherwise a delimiter has been seen and the name is complete.
  next.state = j == s.size() ? State::kAttrName : State::kAfterName;
  next.element = c.element;
  next.attr = attr;
  return {next, j};
}

// Continues a name that an earlier piece of text began. The attribute kind that TTag set is
// carried along unchanged.
Step TAttrName(Context c, std::string_view s) {
  size_t i;
  Context err;
  if (!EatAttrName(s, 0, &i, &err)) return {err, s.size()};
  if (i != s.size()) c.state = State::kAfterName;
  return {c, i};
}

Step TAfterName(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {
    c.state = State::kTag;  // a valueless attribute, or the tag's end
    // The byte is left for TTag, so a ">" after a valueless attribute still closes the tag. This
    // step can use up 0 bytes while changing the state.
    return {c, i};
  }
  c.state = State::kBeforeValue;
  return {c, i + 1};
}

Step TBeforeValue(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  // Assumed unless a quote follows. The opening quote is consumed here, and the delimiter is
  // remembered so that ContextAfterText can find the matching end.
  Delim delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::kDoubleQuote;
    ++i;
  }
  c.state = AttrStartState(c.attr);
  c.delim = delim;
  return {c, i};
}

Step THTMLCmt(Context c, std::string_view s) {
  size_t i = s.find("-->");
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

// The index of "</tag" followed by a separator, matched case-insensitively.
size_t IndexTagEnd(std::string_view s, std::string_view tag) {
  // Counts the bytes already cut from the front of s, so that the index found in the shortened
  // view can be turned back into one for the original text.
  size_t res = 0;
  while (!s.empty()) {
    size_t i = s.find("</");
    if (i == std::string_view::npos) return std::string_view::npos;
    s.remove_prefix(i + 2);
    if (tag.size() <= s.size() && Lower(s.substr(0, tag.size())) == tag) {
      s.remove_prefix(tag.size());
      // The name must be followed by a separator, so "</scripts>" does not end a script. strchr
      // also matches the terminating NUL of its list, hence the separate test for a NUL byte.
      if (!s.empty() && std::strchr("> \t\n\f/", s[0]) != nullptr && s[0] != '\0') {
        return res + i;
      }
      res += tag.size();
    }
    res += i + 2;
  }
  return std::string_view::npos;
}

// Answers the position of the end tag itself, not the one behind it, so the tag is still there to
// be read as ordinary text markup. Without a special element, or without its end tag, all of the
// text is used and the context stays.
Step TSpecialTagEnd(Context c, std::string_view s) {
  if (c.element != Element::kNone) {
    std::string_view tag = c.element == Element::kScript     ? "script"
                           : c.element == Element::kStyle    ? "style"
                           : c.element == Element::kTextarea ? "textarea"
                                                             : "title";
    size_t i = IndexTagEnd(s, tag);
    if (i != std::string_view::npos) return {Context{}, i};
  }
  return {c, s.size()};
}

Step TAttr(Context c, std::string_view s) { return {c, s.size()}; }

// Moves url_part forward: a "#" or "?" anywhere gives kQueryOrFrag, and other text that is not
// just white space turns kNone into kPreQuery. Nothing here moves it back, so "/a?b=" followed by
// "c" stays kQueryOrFrag.
Step TURL(Context c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) {
    c.url_part = UrlPart::kQueryOrFrag;
  } else if (s.size() != EatWhiteSpace(s, 0) && c.url_part == UrlPart::kNone) {
    c.url_part = UrlPart::kPreQuery;
  }
  return {c, s.size()};
}

bool IsJsIdentPart(char c) {
  return c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (c >= 'a' && c <= 'z');
}

// Whether a "/" after `s` starts a regular expression or is a division.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
  // Trim JS white space, including U+2028 and U+2029.
  for (;;) {
    if (!s.empty() && std::strchr("\t\n\f\r ", s.back()) != nullptr && s.back() != '\0') {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && (s.substr(s.size() - 3) == "\xE2\x80\xA8" ||
                                 s.substr(s.size() - 3) == "\xE2\x80\xA9")) {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  // With nothing but white space the earlier answer stands. After the string in "\"a\" / 2" it is
  // kDivOp, set when the string closed, and the space must not lose it.
  if (s.empty()) return preceding;
  char c = s.back();
  size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      // Counts the run of equal signs at the end. In "x++" the run is 2, a postfix operator, so a
      // slash divides; in "x+" or "x+++" it is odd, an operand is still due, and a slash starts a
      // regular expression.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return ((n - start) & 1) == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      // A dot after a digit ends a number such as "1.", and a slash after a number divides.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::kDivOp;
      return JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}': return JsCtx::kRegexp;
    default: {
      // Takes the whole trailing word, so "return" matches a keyword but "myreturn" does not.
      // After ")" or "]" the word is empty, matches no keyword, and the answer is a division.
      size_t j = n;
      while (j > 0 && IsJsIdentPart(s[j - 1])) --j;
      static const char* const kKeywords[] = {
          "break", "case",       "continue", "delete", "do",  "else",   "finally",
          "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
      std::string_view word = s.substr(j);
      for (const char* k : kKeywords) {
        if (word == k) return JsCtx::kRegexp;
      }
      return JsCtx::kDivOp;
    }
  }
}

Step TJS(Context c, std::string_view s) {
  size_t i = s.find_first_of("\"`'/");
  if (i == std::string_view::npos) {
    c.js_ctx = NextJsCtx(s, c.js_ctx);
    return {c, s.size()};
  }
  // Brings js_ctx up to date with the code before the special character, as a slash at s[i] is
  // judged by it below.
  c.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      c.state = State::kJSDqStr;
      // The slash rule has no bearing inside a literal, so js_ctx goes to the value that Mangle
      // leaves out of names. TJSDelimited sets it anew at the closing delimiter.
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '\'':
      c.state = State::kJSSqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '`':
      c.state = State::kJSBqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::kJSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::kJSBlockCmt;
        ++i;
      } else if (c.js_ctx == JsCtx::kRegexp) {
        c.state = State::kJSRegexp;
      } else if (c.js_ctx == JsCtx::kDivOp) {
        // The slash was an operator and an operand comes next, so another slash would start a
        // regular expression. The state stays kJS.
        c.js_ctx = JsCtx::kRegexp;
      } else {
        // Reached when js_ctx came in as kUnknown and nothing but white space stands before the
        // slash, so neither reading can be chosen.
        return {Fail("'/' could start a division or regexp: " + Q(s.substr(i), 32)), s.size()};
      }
      break;
  }
  return {c, i + 1};
}

// One scanner for the three kinds of string and for regular expressions; they differ just in the
// bytes worth stopping at. Brackets are among these for regular expressions alone, so in_charset
// stays false for strings.
Step TJSDelimited(Context c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == State::kJSSqStr) specials = "\\'";
  if (c.state == State::kJSBqStr) specials = "`\\";
  if (c.state == State::kJSRegexp) specials = "\\/[]";
  size_t k = 0;
  bool in_charset = false;
  for (;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        // Skips the escaped byte, so an escaped delimiter does not end the literal. A backslash at
        // the end of the text fails, as the context has no way to record a pending escape.
        ++i;
        if (i == s.size()) {
          return {Fail("unfinished escape sequence in JS string: " + Q(s)), s.size()};
        }
        break;
      case '[': in_charset = true; break;
      case ']': in_charset = false; break;
      default:
        // A slash within brackets is an ordinary character: in "/[/]/" the second slash is passed
        // over and the third ends the expression.
        if (!in_charset) {
          c.state = State::kJS;
          // A finished literal is a value, so a slash after it divides.
          c.js_ctx = JsCtx::kDivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  // An open bracket is known only to this call, so it must be closed before the text ends.
  if (in_charset) return {Fail("unfinished JS regexp charset: " + Q(s)), s.size()};
  return {c, s.size()};
}

Step TBlockCmt(Context c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = c.state == State::kJSBlockCmt ? State::kJS : State::kCSS;
  return {c, i + 2};
}

Step TLineCmt(Context c, std::string_view s) {
  size_t i = std::string_view::npos;
  State end;
  if (c.state == State::kJSLineCmt) {
    end = State::kJS;
    i = s.find_first_of("\n\r");
    size_t ls = s.find("\xE2\x80\xA8");
    size_t ps = s.find("\xE2\x80\xA9");
    // npos is the largest size_t, so a terminator that was not found loses to one that was, and
    // the result is npos only when all three are missing.
    i = std::min({i, ls, ps});
  } else {
    end = State::kCSS;
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = end;
  return {c, i};  // the line terminator is not part of the comment
}

bool EndsWithCssKeyword(std::string_view b, std::string_view kw) {
  size_t i = b.size() >= kw.size() ? b.size() - kw.size() : std::string_view::npos;
  if (i == std::string_view::npos) return false;
  if (i != 0) {
    uint32_t r;
    // The rune before the keyword must not continue an identifier.
    size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(b[start - 1]) & 0xC0) == 0x80) --start;
    // The loop above stops behind the lead byte of the preceding character; this steps onto it, so
    // a multi-byte character is decoded whole.
    if (start > 0) --start;
    golang::DecodeRune(b.substr(start, i - start), &r);
    bool nmchar = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') ||
                  r == '-' || r == '_' || (r >= 0x80 && r <= 0xD7FF) ||
                  (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
    if (nmchar) return false;
  }
  // kw must be in lower case, as only the text is folded. "URL" matches "url", while "curl" was
  // turned down above because of its "c".
  return Lower(b.substr(i)) == kw;
}

Step TCSS(Context c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        // White space between "url" and the parenthesis is ignored when looking for the keyword.
        // Any other parenthesis is passed over and the search goes on.
        std::string_view p = s.substr(0, i);
        while (!p.empty() && std::strchr("\t\n\f\r ", p.back()) != nullptr && p.back() != '\0') {
          p.remove_suffix(1);
        }
        if (EndsWithCssKeyword(p, "url")) {
          // Leading white space has to be skipped here, because in the unquoted state TCSSStr
          // takes white space as the end of the URL.
          size_t j = i + 1;
          while (j < s.size() && std::strchr("\t\n\f\r ", s[j]) != nullptr && s[j] != '\0') ++j;
          if (j != s.size() && s[j] == '"') {
            c.state = State::kCSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::kCSSSqURL;
            ++j;
          } else {
            c.state = State::kCSSURL;
          }
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::kCSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::kCSSBlockCmt;
            return {c, i + 2};
          }
        }
        break;
      case '"': c.state = State::kCSSDqStr; return {c, i + 1};
      case '\'': c.state = State::kCSSSqStr; return {c, i + 1};
    }
    k = i + 1;
  }
}

// Scans strings and URLs alike, feeding decoded text to TURL so that url_part keeps up with what
// has been written so far.
Step TCSSStr(Context c, std::string_view s) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::kCSSDqStr:
    case State::kCSSDqURL: end_and_esc = "\\\""; break;
    case State::kCSSSqStr:
    case State::kCSSSqURL: end_and_esc = "\\'"; break;
    default: end_and_esc = "\\\t\n\f\r )"; break;  // unquoted url(...)
  }
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of(end_and_esc, k);
    if (i == std::string_view::npos) {
      std::string decoded = DecodeCss(s.substr(k));
      auto [next, nread] = TURL(c, decoded);
      return {next, k + nread};
    }
    if (s[i] == '\\') {
      // The byte after a backslash belongs to the escape, so an escaped quote or parenthesis does
      // not close the string.
      ++i;
      if (i == s.size())
        return {Fail("unfinished escape sequence in CSS string: " + Q(s)), s.size()};
    } else {
      c.state = State::kCSS;
      return {c, i + 1};
    }
    std::string decoded = DecodeCss(s.substr(0, i + 1));
    c = TURL(c, decoded).first;
    k = i + 1;
  }
}

// Makes one step from the state in c, and may stop well short of the end of s at a change of
// state. It can even answer 0 bytes with a new state, so callers must carry on with the returned
// context, not the old one. The error and dead states swallow the whole text, which ends such
// loops.
Step Transition(Context c, std::string_view s) {
  switch (c.state) {
    case State::kText: return TText(c, s);
    case State::kTag: return TTag(c, s);
    case State::kAttrName: return TAttrName(c, s);
    case State::kAfterName: return TAfterName(c, s);
    case State::kBeforeValue: return TBeforeValue(c, s);
    case State::kHTMLCmt: return THTMLCmt(c, s);
    case State::kRCDATA: return TSpecialTagEnd(c, s);
    case State::kAttr: return TAttr(c, s);
    case State::kURL:
    case State::kSrcset: return TURL(c, s);
    case State::kJS: return TJS(c, s);
    case State::kJSDqStr:
    case State::kJSSqStr:
    case State::kJSBqStr:
    case State::kJSRegexp: return TJSDelimited(c, s);
    case State::kJSBlockCmt:
    case State::kCSSBlockCmt: return TBlockCmt(c, s);
    case State::kJSLineCmt:
    case State::kCSSLineCmt: return TLineCmt(c, s);
    case State::kCSS: return TCSS(c, s);
    case State::kCSSDqStr:
    case State::kCSSSqStr:
    case State::kCSSDqURL:
    case State::kCSSSqURL:
    case State::kCSSURL: return TCSSStr(c, s);
    case State::kError:
    case State::kDead: return {c, s.size()};
  }
  return {c, s.size()};
}

bool IsJsType(std::string_view mime) {
  size_t semi = mime.find(';');
  // Parameters are cut off before trimming, so "Text/JavaScript ; charset=utf-8" is compared as
  // "text/javascript".
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  std::string m = Lower(mime);
  size_t a = 0;
  while (a < m.size() && (m[a] == ' ' || m[a] == '\t' || m[a] == '\n' || m[a] == '\r' ||
                          m[a] == '\v' || m[a] == '\f'))
    ++a;
  size_t b = m.size();
  while (b > a && (m[b - 1] == ' ' || m[b - 1] == '\t' || m[b - 1] == '\n' || m[b - 1] == '\r' ||
                   m[b - 1] == '\v' || m[b - 1] == '\f'))
    --b;
  m = m.substr(a, b - a);
  static const char* const kTypes[] = {"application/ecmascript",
                                       "application/javascript",
                                       "application/json",
                                       "application/ld+json",
                                       "application/x-ecmascript",
                                       "application/x-javascript",
                                       "module",
                                       "text/ecmascript",
                                       "text/javascript",
                                       "text/javascript1.0",
                                       "text/javascript1.1",
                                       "text/javascript1.2",
                                       "text/javascript1.3",
                                       "text/javascript1.4",
                                       "text/javascript1.5",
                                       "text/jscript",
                                       "text/livescript",
                                       "text/x-ecmascript",
                                       "text/x-javascript"};
  for (const char* t : kTypes) {
    if (m == t) return true;
  }
  return false;
}

}  // namespace

// Uses the most exact position known: the node's location, then the line with the template name,
// then the name alone.
std::string EscapeError::Message() const {
  if (node) return "html/template:" + ErrorLocation(node) + ": " + description;
  if (line != 0) return "html/template:" + name + ":" + std::to_string(line) + ": " + description;
  if (!name.empty()) return "html/template:" + name + ": " + description;
  return "html/template: " + description;
}

// Prints the fields in a fixed order, for instance "{stateText delimNone urlPartNone jsCtxRegexp
// attrNone elementNone <nil>}" for plain text without an error.
std::string Context::String() const {
  std::string out = "{";
  out += StateName(state);
  out += ' ';
  out += DelimName(delim);
  out += ' ';
  out += UrlPartName(url_part);
  out += ' ';
  out += JsCtxName(js_ctx);
  out += ' ';
  out += AttrName(attr);
  out += ' ';
  out += ElementName(element);
  out += ' ';
  out += err ? err->Message() : "<nil>";
  out += '}';
  return out;
}

// Builds the name for the copy of a template that is called in this context. Plain text keeps the
// name as it is; otherwise the state and each field away from its usual value are added, so "t" in
// a double-quoted URL attribute becomes "t$htmltemplate_stateURL_delimDoubleQuote_attrURL" before
// any of the URL is written. The error is not part of the name.
std::string Context::Mangle(std::string_view template_name) const {
  std::string s(template_name);
  if (state == State::kText) return s;
  s += "$htmltemplate_";
  s += StateName(state);
  if (delim != Delim::kNone) s += std::string("_") + DelimName(delim);
  if (url_part != UrlPart::kNone) s += std::string("_") + UrlPartName(url_part);
  if (js_ctx != JsCtx::kRegexp) s += std::string("_") + JsCtxName(js_ctx);
  if (attr != Attr::kNone) s += std::string("_") + AttrName(attr);
  if (element != Element::kNone) s += std::string("_") + ElementName(element);
  return s;
}

Context FailedContext(const Node* node, int line, std::string description) {
  Context c;
  c.state = State::kError;
  c.err = std::make_shared<EscapeError>();
  c.err->node = node;
  c.err->line = line;
  c.err->description = std::move(description);
  return c;
}

bool IsComment(State s) {
  return s == State::kHTMLCmt || s == State::kJSBlockCmt || s == State::kJSLineCmt ||
         s == State::kCSSBlockCmt || s == State::kCSSLineCmt;
}

// Regular expressions count as literals here, along with the three kinds of string.
bool IsInScriptLiteral(State s) {
  return s == State::kJSDqStr || s == State::kJSSqStr || s == State::kJSBqStr ||
         s == State::kJSRegexp;
}

std::pair<Context, size_t> ContextAfterText(Context c, std::string_view s) {
  if (c.delim == Delim::kNone) {
    // The end tag is looked for before the content is parsed, as HTML closes a script even in the
    // middle of a JavaScript string. Content before the tag is handled first; the following call
    // then finds the tag at 0 and switches to text.
    auto [c1, i] = TSpecialTagEnd(c, s);
    if (i == 0) return {c1, 0};  // "</script>" and the like, at the start
    return Transition(c, s.substr(0, i));
  }
  // Inside an attribute value.
  std::string_view ends = c.delim == Delim::kDoubleQuote   ? "\""
                          : c.delim == Delim::kSingleQuote ? "'"
                                                           : " \t\n\f\r>";
  // The end is sought in the raw text, before character references are decoded, because "&quot;"
  // does not close a quoted value.
  size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // These characters in an unquoted value suggest a missing quote or space, as in "a=b=c", so
    // the template is rejected instead of guessing where the value ends.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return {Fail(Q(s.substr(j, 1)) + " in unquoted attr: " + Q(s.substr(0, i))), s.size()};
    }
  }
  if (i == s.size()) {
    // The value goes on: decode it so that the rules of its content see
    // "&quot;" as a quote.
    std::string u = UnescapeHtml(s);
    std::string_view rest = u;
    // One Transition covers a single change of state, and a piece such as "f('a" passes through
    // several, so it is repeated until the decoded text is used up.
    while (!rest.empty()) {
      auto [c1, i1] = Transition(c, rest);
      c = c1;
      rest.remove_prefix(i1);
    }
    // The count refers to the raw text, not to the decoded copy, whose length can differ: "&quot;"
    // is 6 bytes in s and 1 in u.
    return {c, s.size()};
  }
  Element element = c.element;
  // A non-JavaScript type attribute of a script element: its content is
  // not script.
  if (c.state == State::kAttr && c.element == Element::kScript && c.attr == Attr::kScriptType &&
      !IsJsType(s.substr(0, i))) {
    // With no special element left, the ">" leads TTag to the text state, and the content is
    // treated as HTML.
    element = Element::kNone;
  }
  // A closing quote belongs to the value and is consumed. White space or ">" after an unquoted
  // value is left for TTag, which needs to see the ">".
  if (c.delim != Delim::kSpaceOrTagEnd) ++i;  // the closing quote
  Context next;
  next.state = State::kTag;
  next.element = element;
  return {next, i};
}

// ---- character references ---------------------------------------------------

namespace {

struct Entity {
  const char* name;
  const char* text;
};

// Must be sorted by name in byte order, because FindEntity does a binary search on it.
constexpr Entity kEntities[] = {
#include "gotmpl/html_entities.inc"
};

// The name comes without its "&" but with the ";" if the text had one, so the forms with and
// without it are separate entries. Answers null when there is no exact match.
const char* FindEntity(std::string_view name) {
  auto it = std::lower_bound(
      std::begin(kEntities), std::end(kEntities), name,
      [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(kEntities) && std::string_view(it->name) == name) return it->text;
  return nullptr;
}

// Windows-1252 meanings of the C1 range in numeric references.
constexpr uint32_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes the reference at s[0] == '&'; answers the bytes consumed (0 when
// it is not a reference).
size_t DecodeReference(std::string_view s, std::string* out) {
  size_t i = 1;
  if (i >= s.size()) return 0;
  if (s[i] == '#') {
    ++i;
    if (i >= s.size()) return 0;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    size_t start = i;
    uint32_t x = 0;
    while (i < s.size()) {
      char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      if (d < 0) break;
      // Stops growing once the value is past the Unicode range, so a long row of digits cannot
      // overflow 32 bits, yet the digits are still consumed.
      if (x < 0x110000) x = x * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++i;
    }
    // No digits, as in "&#;" or "&#x", means this is not a reference, and the caller keeps the "&"
    // as text.
    if (i == start) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    // For example "&#150;" is 0x96, entry 22 of the table, which gives U+2013.
    if (x >= 0x80 && x <= 0x9F) x = kC1Replacements[x - 0x80];
    // Zero, surrogates and values past U+10FFFF are not characters that can be encoded, so they
    // become the replacement character.
    if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) x = 0xFFFD;
    out->append(golang::EncodeRune(x));
    return i;
  }
  // The longest run of letters and digits, with a ';' if one follows.
  while (i < s.size() && AsciiAlphaNum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) return 0;
  if (const char* text = FindEntity(name)) {
    out->append(text);
    return i;
  }
  // A legacy reference without ';' at the start of the run.
  size_t max_len = std::min<size_t>(name.size() - 1, 6);
  for (size_t j = max_len; j > 1; --j) {
    if (const char* text = FindEntity(name.substr(0, j))) {
      out->append(text);
      // One more than the match, for the "&". In "&notit;" the match "not" consumes 4 bytes and
      // "it;" stays as text.
      return j + 1;
    }
  }
  return 0;
}

}  // namespace

// Makes a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". An "&" that starts no known reference is copied as it is.
std::string UnescapeHtml(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      size_t n = DecodeReference(s.substr(i), &out);
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

}  // namespace vtr::gotmpl
