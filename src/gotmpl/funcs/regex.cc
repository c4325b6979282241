// Regular expressions with RE2, which has the syntax and semantics of Go's
// regexp package; matching, replacing and splitting follow Go's rules for
// empty matches, and compile errors read as Go's.
#include <re2/re2.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// Builds Go's message from RE2's error code and the fragment of the pattern it blames, which goes
// between backquotes.
std::string GoErrorText(const RE2& re) {
  std::string code;
  switch (re.error_code()) {
    case RE2::ErrorMissingParen: code = "missing closing )"; break;
    case RE2::ErrorMissingBracket: code = "missing closing ]"; break;
    case RE2::ErrorRepeatOp: code = "invalid nested repetition operator"; break;
    case RE2::ErrorRepeatArgument: code = "missing argument to repetition operator"; break;
    case RE2::ErrorRepeatSize: code = "invalid repeat count"; break;
    case RE2::ErrorBadEscape: code = "invalid escape sequence"; break;
    case RE2::ErrorBadNamedCapture: code = "invalid named capture"; break;
    case RE2::ErrorBadPerlOp: code = "invalid or unsupported Perl syntax"; break;
    case RE2::ErrorTrailingBackslash: code = "trailing backslash at end of expression"; break;
    case RE2::ErrorBadCharRange: code = "invalid character class range"; break;
    case RE2::ErrorBadCharClass: code = "invalid character class"; break;
    case RE2::ErrorBadUTF8: code = "invalid UTF-8"; break;
    case RE2::ErrorPatternTooLarge: code = "expression too large"; break;
    default: {
      // Codes this table does not know, such as an unexpected ")": RE2's
      // text up to its own copy of the fragment.
      code = re.error();
      size_t colon = code.find(": ");
      if (colon != std::string::npos) code = code.substr(0, colon);
      break;
    }
  }
  std::string arg = re.error_arg();
  // Go names no fragment for this error, so the backquotes stay empty.
  if (re.error_code() == RE2::ErrorTrailingBackslash) arg.clear();
  return "error parsing regexp: " + code + ": `" + arg + "`";
}

// Compiled expressions, shared by all threads; the most recent ones are
// kept so that templates calling the same expression compile it once.
class Cache {
 public:
  // Returns the compiled pattern, from the cache or freshly built. Patterns that fail to compile
  // are cached too, so callers must test ok(). The lock is held while compiling, so two threads
  // asking for the same new pattern compile it once.
  std::shared_ptr<const RE2> Get(std::string_view pattern) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(std::string(pattern));
    if (it != map_.end()) {
      // Moves the entry to the front as the most recently used. splice relinks the node without
      // copying it, so the iterator stored in map_ stays valid.
      order_.splice(order_.begin(), order_, it->second.second);
      return it->second.first;
    }
    RE2::Options options;
    // RE2 would otherwise log a bad pattern; here the error goes back to the caller.
    options.set_log_errors(false);
    auto re =
        std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    order_.push_front(std::string(pattern));
    map_.emplace(order_.front(), std::make_pair(re, order_.begin()));
    // The new entry is at the front, so the one dropped is the least recently used other one. Its
    // map entry goes first, because the key is read from the list node. Callers still holding the
    // shared_ptr keep their expression.
    if (map_.size() > kSize) {
      map_.erase(order_.back());
      order_.pop_back();
    }
    return re;
  }

 private:
  static constexpr size_t kSize = 256;
  std::mutex mu_;
  // Patterns from the most to the least recently used. map_ holds an iterator into this list for
  // each key, so both must change together under mu_.
  std::list<std::string> order_;
  std::unordered_map<std::string,
                     std::pair<std::shared_ptr<const RE2>, std::list<std::string>::iterator>>
      map_;
};

// Compiles `pattern`; `must` failures carry the parse error, the others
// the message of Go's regexp.MustCompile panic.
Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern, bool must = true) {
  // Allocated once and not destroyed, so threads still running at exit can go on using it.
  static Cache* cache = new Cache;
  auto re = cache->Get(pattern);
  if (!re->ok()) {
    if (must) return Error(GoErrorText(*re));
    // A pattern that cannot stand between backquotes, for instance because it contains one, is
    // shown as a double-quoted Go string.
    std::string quoted =
        golang::CanBackquote(pattern) ? "`" + std::string(pattern) + "`" : golang::Quote(pattern);
    return Error("regexp: Compile(" + quoted + "): " + GoErrorText(*re));
  }
  return re;
}

struct Match {
  size_t begin;
  size_t end;
};

// Go's allMatches: no empty match right after a previous match.
std::vector<std::vector<re2::StringPiece>> AllMatches(const RE2& re, std::string_view s,
                                                      int64_t n) {
  // The pieces returned point into s, which must outlive them. Element 0 of a match is the whole
  // match, the rest are its groups. A negative n means no limit.
  std::vector<std::vector<re2::StringPiece>> out;
  int groups = re.NumberOfCapturingGroups() + 1;
  re2::StringPiece text(s.data(), s.size());
  size_t pos = 0;
  int64_t prev_end = -1;
  // pos may equal the length, since an empty match can sit at the very end.
  while ((n < 0 || static_cast<int64_t>(out.size()) < n) && pos <= s.size()) {
    std::vector<re2::StringPiece> m(static_cast<size_t>(groups));
    // Passing the offset instead of a shortened text lets ^ and \b be judged against the whole
    // input.
    if (!re.Match(text, pos, s.size(), RE2::UNANCHORED, m.data(), groups)) break;
    size_t mb = static_cast<size_t>(m[0].data() - s.data());
    size_t me = mb + m[0].size();
    bool accept = true;
    // An empty match at pos would be found again and again, so pos moves on by one whole
    // character. For a* on ab: a is found, the empty match at 1 touches its end and is refused,
    // and the one at 2 is accepted, giving a and an empty text.
    if (me == pos) {
      if (static_cast<int64_t>(mb) == prev_end) accept = false;
      pos += pos < s.size() ? golang::RuneLength(s.substr(pos)) : 1;
    } else {
      pos = me;
    }
    prev_end = static_cast<int64_t>(me);
    if (accept) out.push_back(std::move(m));
  }
  return out;
}

// A group that took no part in the match has null data and gives empty text.
std::string MatchText(const re2::StringPiece& p) {
  return p.data() ? std::string(p.data(), p.size()) : "";
}

// Go's Regexp.Expand of `tmpl` for one match.
void Expand(std::string* dst, std::string_view tmpl, const RE2& re,
            const std::vector<re2::StringPiece>& m) {
  // Copies the template piece by piece: text up to a $, then what the $ stands for. $$ gives one
  // $, $1 or ${1} a numbered group, $name or ${name} a named one. A group that does not exist
  // gives nothing.
  const auto& names = re.CapturingGroupNames();  // index -> name
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    dst->append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst->push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    // A name, or {name}.
    std::string_view str = tmpl;
    bool brace = false;
    if (!str.empty() && str[0] == '{') {
      brace = true;
      str.remove_prefix(1);
    }
    // The name runs as far as letters, digits and underscores go, so $1x asks for a group named
    // 1x. Braces end it sooner: ${1}x is group 1 followed by x.
    size_t i = 0;
    while (i < str.size()) {
      uint32_t r;
      size_t w = golang::DecodeRune(str.substr(i), &r);
      if (!IsLetterRune(r) && !IsDigitRune(r) && r != '_') break;
      i += w;
    }
    if (i == 0 || (brace && (i >= str.size() || str[i] != '}'))) {
      dst->push_back('$');  // malformed: the $ is text
      // tmpl already starts after the $, so what follows it is scanned as ordinary template text.
      continue;
    }
    std::string_view name = str.substr(0, i);
    if (brace) ++i;
    // num ends as the group number, or as -1 when the name is not a plain number. The bound keeps
    // it from overflowing.
    int64_t num = 0;
    for (char c : name) {
      if (c < '0' || c > '9' || num >= 100000000) {
        num = -1;
        break;
      }
      num = num * 10 + (c - '0');
    }
    // With a leading zero it counts as a name, so $01 is not group 1, while $0 is the whole match.
    if (name[0] == '0' && name.size() > 1) num = -1;
    tmpl = str.substr(i);
    if (num >= 0) {
      if (static_cast<size_t>(num) < m.size()) dst->append(MatchText(m[static_cast<size_t>(num)]));
    } else {
      for (const auto& [index, group] : names) {
        if (group == name && static_cast<size_t>(index) < m.size()) {
          dst->append(MatchText(m[static_cast<size_t>(index)]));
          break;
        }
      }
    }
  }
  dst->append(tmpl);
}

// Go's replaceAll.
std::string ReplaceAll(const RE2& re, std::string_view src, std::string_view repl, bool literal) {
  std::string out;
  int groups = re.NumberOfCapturingGroups() + 1;
  re2::StringPiece text(src.data(), src.size());
  // last_end is where the copied part of src ends, search is where the next match may begin. They
  // differ after an empty match, whose following character is still to be copied.
  size_t last_end = 0;
  size_t search = 0;
  while (search <= src.size()) {
    std::vector<re2::StringPiece> m(static_cast<size_t>(groups));
    if (!re.Match(text, search, src.size(), RE2::UNANCHORED, m.data(), groups)) break;
    size_t mb = static_cast<size_t>(m[0].data() - src.data());
    size_t me = mb + m[0].size();
    out.append(src.substr(last_end, mb - last_end));
    // An empty match right behind the previous match is not replaced. Replacing a* by x in ab
    // gives xbx: the empty match at 1 is passed over, the one at 2 is not.
    if (me > last_end || mb == 0) {
      if (literal) {
        out.append(repl);
      } else {
        Expand(&out, repl, re, m);
      }
    }
    last_end = me;
    size_t width = search < src.size() ? golang::RuneLength(src.substr(search)) : 0;
    // Goes to the end of the match, but at least one whole character ahead, so that an empty match
    // cannot stop progress. At the end of src the width is 0, and the next branch steps past the
    // end to finish the loop.
    if (search + width > me) {
      search += width;
    } else if (search + 1 > me) {
      ++search;
    } else {
      search = me;
    }
    if (out.size() > kMaxBuild) break;
  }
  out.append(src.substr(std::min(last_end, src.size())));
  return out;
}

// Differs from the other functions on a bad pattern: without must the answer is false and the
// error is dropped, so Compile's default message is enough.
Result<Value> MatchFn(Args a, bool must) {
  auto re = Compile(a[0].str());
  if (!re.ok()) return must ? Result<Value>(re.error()) : Bool(false);
  return Bool(RE2::PartialMatch(re2::StringPiece(a[1].str().data(), a[1].str().size()), **re));
}

// must selects the message for a bad pattern; an error is returned in both cases. The same holds
// for the find, replace and split functions below.
Result<Value> FindAllFn(Args a, bool must) {
  auto re = Compile(a[0].str(), must);
  if (!re.ok()) return re.error();
  std::vector<std::string> out;
  for (const auto& m : AllMatches(**re, a[1].str(), a[2].int_value()))
    out.push_back(MatchText(m[0]));
  return Value::Strings(out);
}

Result<Value> FindFn(Args a, bool must) {
  auto re = Compile(a[0].str(), must);
  if (!re.ok()) return re.error();
  re2::StringPiece m;
  std::string_view s = a[1].str();
  // No match gives empty text, which a template cannot tell from a match that is itself empty.
  if (!(*re)->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, &m, 1))
    return Str("");
  return Str(MatchText(m));
}

Result<Value> ReplaceFn(Args a, bool must, bool literal) {
  auto re = Compile(a[0].str(), must);
  if (!re.ok()) return re.error();
  return Str(ReplaceAll(**re, a[1].str(), a[2].str(), literal));
}

// n limits the number of pieces: 0 gives none, a negative n has no limit. Splitting a,b,c at
// commas with n = 2 gives a and b,c, since the last piece takes the rest.
Result<Value> SplitFn(Args a, bool must) {
  auto re = Compile(a[0].str(), must);
  if (!re.ok()) return re.error();
  int64_t n = a[2].int_value();
  std::string_view s = a[1].str();
  std::vector<std::string> out;
  if (n == 0) return Value::Strings(out);
  // Empty text gives one empty piece, unless the pattern is empty too, in which case the code
  // below yields no pieces.
  if (!a[0].str().empty() && s.empty()) return Value::Strings({""});
  size_t beg = 0;
  size_t end = 0;
  for (const auto& m : AllMatches(**re, s, n)) {
    if (n > 0 && static_cast<int64_t>(out.size()) == n - 1) break;
    size_t mb = static_cast<size_t>(m[0].data() - s.data());
    size_t me = mb + m[0].size();
    end = mb;
    // An empty match at the very start would add an empty first piece, so it is passed over: an
    // empty pattern splits ab into a and b.
    if (me != 0) out.emplace_back(s.substr(beg, end - beg));
    beg = me;
  }
  // end is the start of the last separator used. An empty separator at the end of s leaves nothing
  // to add, but a real one does: a, split at the comma gives a and an empty piece.
  if (end != s.size()) out.emplace_back(s.substr(beg));
  return Value::Strings(out);
}

Result<Value> QuoteMeta(Args a) {
  std::string out;
  // Going byte by byte is enough, as the bytes of multi-byte UTF-8 characters are all above the
  // ASCII range. 1.5 becomes 1\.5.
  for (char c : a[0].str()) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return Str(std::move(out));
}

Result<Value> RegexMatch(Args a) { return MatchFn(a, false); }
Result<Value> MustRegexMatch(Args a) { return MatchFn(a, true); }
Result<Value> RegexFindAll(Args a) { return FindAllFn(a, false); }
Result<Value> MustRegexFindAll(Args a) { return FindAllFn(a, true); }
Result<Value> RegexFind(Args a) { return FindFn(a, false); }
Result<Value> MustRegexFind(Args a) { return FindFn(a, true); }
Result<Value> RegexReplaceAll(Args a) { return ReplaceFn(a, false, false); }
Result<Value> MustRegexReplaceAll(Args a) { return ReplaceFn(a, true, false); }
Result<Value> RegexReplaceAllLiteral(Args a) { return ReplaceFn(a, false, true); }
Result<Value> MustRegexReplaceAllLiteral(Args a) { return ReplaceFn(a, true, true); }
Result<Value> RegexSplit(Args a) { return SplitFn(a, false); }
Result<Value> MustRegexSplit(Args a) { return SplitFn(a, true); }

}  // namespace

void AddRegexFuncs(FuncMap* m) {
  Def(m, "regexMatch", RegexMatch, {P::kString, P::kString});
  Def(m, "mustRegexMatch", MustRegexMatch, {P::kString, P::kString});
  Def(m, "regexFindAll", RegexFindAll, {P::kString, P::kString, P::kInt});
  Def(m, "mustRegexFindAll", MustRegexFindAll, {P::kString, P::kString, P::kInt});
  Def(m, "regexFind", RegexFind, {P::kString, P::kString});
  Def(m, "mustRegexFind", MustRegexFind, {P::kString, P::kString});
  Def(m, "regexReplaceAll", RegexReplaceAll, {P::kString, P::kString, P::kString});
  Def(m, "mustRegexReplaceAll", MustRegexReplaceAll, {P::kString, P::kString, P::kString});
  Def(m, "regexReplaceAllLiteral", RegexReplaceAllLiteral, {P::kString, P::kString, P::kString});
  Def(m, "mustRegexReplaceAllLiteral", MustRegexReplaceAllLiteral,
      {P::kString, P::kString, P::kString});
  Def(m, "regexSplit", RegexSplit, {P::kString, P::kString, P::kInt});
  Def(m, "mustRegexSplit", MustRegexSplit, {P::kString, P::kString, P::kInt});
  Def(m, "regexQuoteMeta", QuoteMeta, {P::kString});
}

}  // namespace vtr::gotmpl::funcs
