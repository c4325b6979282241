// Path evaluation over JSON text.
#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gjson/gjson.h"
#include "gjson/modifiers.h"
#include "gjson/path.h"
#include "gjson/scan.h"

namespace vtr::gjson {
namespace {

using path::Component;
// What a step of a path found: a value; an empty text when a container
// lacks the member, position or match asked for (a later modifier or
// multipath still applies to it, as to nothing); nullopt when the step
// cannot apply at all (a name looked up in a string, say), which ends the
// lookup.
using Found = std::optional<std::string_view>;

// Deeper nesting through queries, projections and multipaths finds nothing.
constexpr int kMaxDepth = 256;

// The texts made while evaluating one path (counts, projections, modifier
// results); views into them stay valid until the lookup ends.
struct Context {
  std::deque<std::string> made;
  // Steps left for this lookup; wildcard searches over wide documents
  // stop when it runs out.
  long budget = 1L << 22;
  // Set when the path nests too deep or the budget ran out: the lookup
  // then finds nothing at all.
  bool aborted = false;
  std::string_view Keep(std::string text) {
    made.push_back(std::move(text));
    return made.back();
  }
};

Found Eval(Context& ctx, std::string_view cur, std::string_view path, int depth);

bool IsObject(std::string_view v) { return !v.empty() && v[0] == '{'; }
bool IsArray(std::string_view v) { return !v.empty() && v[0] == '['; }

Found Value(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return v;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool KeyMatches(std::string_view key_raw, const Component& c) {
  std::string_view inside = key_raw.substr(1);
  if (!inside.empty() && inside.back() == '"') inside.remove_suffix(1);
  std::string decoded;
  if (inside.find('\\') != std::string_view::npos) {
    decoded = scan::Unescape(inside);
    inside = decoded;
  }
  return c.has_wildcards ? path::Match(inside, c) : inside == c.key;
}

// The next member of `object` after *resume whose name matches `c`.
Found NextMatch(std::string_view object, size_t* resume, const Component& c) {
  std::string_view key, value;
  while (scan::NextMember(object, resume, &key, &value)) {
    if (KeyMatches(key, c)) return value;
  }
  return std::nullopt;
}

// The element of an array at the position `c` names; empty when there is
// none.
std::string_view LookupIndex(std::string_view array, const Component& c) {
  if (c.has_wildcards || !AllDigits(c.key)) return {};
  size_t index = 0;
  auto [end, ec] = std::from_chars(c.key.data(), c.key.data() + c.key.size(), index);
  if (ec != std::errc() || end != c.key.data() + c.key.size()) return {};
  std::string_view found;
  size_t i = 0;
  scan::ForEachElement(array, [&](std::string_view e) {
    if (i++ == index) {
      found = e;
      return false;
    }
    return true;
  });
  return found;
}

// Parses a number as Go's ParseFloat would accept it; 0 when it does not.
double ParseNumber(std::string_view s, bool whole) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || (whole && end != s.data() + s.size())) return 0;
  return v;
}

struct Query {
  std::string_view left;
  std::string_view op;  // empty: existence test
  std::string right;
};

Query ParseQuery(std::string_view q) {
  Query out;
  size_t depth = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      i = scan::StringEnd(q, i) - 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (depth > 0) continue;
    size_t width = 0;
    if (c == '=' || c == '<' || c == '>') {
      width = (i + 1 < q.size() && q[i + 1] == '=') ? 2 : 1;
    } else if (c == '!' && i + 1 < q.size() && (q[i + 1] == '=' || q[i + 1] == '%')) {
      width = 2;
    } else if (c == '%') {
      width = 1;
    }
    if (width == 0) continue;
    out.left = scan::Trim(q.substr(0, i));
    out.op = q.substr(i, width);
    std::string_view right = scan::Trim(q.substr(i + width));
    if (!right.empty() && right[0] == '"') {
      out.right = scan::StringValue(right.substr(0, scan::StringEnd(right, 0)));
    } else {
      out.right = std::string(right);
    }
    return out;
  }
  out.left = scan::Trim(q);
  return out;
}

template <typename T>
bool Compare(const T& a, std::string_view op, const T& b) {
  if (op == "==" || op == "=") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  return false;
}

bool Matches(Context& ctx, std::string_view element, const Query& q, int depth) {
  std::string_view value = scan::FirstValue(element);
  if (q.op.empty()) {
    if (q.left.empty()) return !value.empty() && !IsObject(value) && !IsArray(value);
    Found found = Eval(ctx, element, q.left, depth + 1);
    return found && !found->empty();
  }
  if (!q.left.empty()) {
    Found found = Eval(ctx, element, q.left, depth + 1);
    if (!found || found->empty()) return false;
    value = scan::FirstValue(*found);
  }
  if (value.empty()) return false;
  switch (value[0]) {
    case '"': {
      std::string text = scan::StringValue(value);
      if (q.op == "%") return path::MatchPattern(text, q.right);
      if (q.op == "!%") return !path::MatchPattern(text, q.right);
      return Compare<std::string_view>(text, q.op, q.right);
    }
    case 't':
    case 'f': {
      // Booleans test equality as their text; they order (false before
      // true) only against the literals true and false.
      if (q.op == "%" || q.op == "!%") return false;
      if (q.op == "==" || q.op == "=" || q.op == "!=") {
        return Compare<std::string_view>(value, q.op, q.right);
      }
      if (q.right != "true" && q.right != "false") return false;
      return Compare(value[0] == 't', q.op, q.right == "true");
    }
    case 'n':
    case '{':
    case '[': return false;
    default:
      if (q.op == "%" || q.op == "!%") return false;
      return Compare(ParseNumber(value, false), q.op, ParseNumber(q.right, true));
  }
}

// The part of a multipath entry before ":" when it names its key.
struct Entry {
  std::string key;  // JSON-quoted
  std::string_view path;
  bool literal = false;
};

std::string DefaultKey(std::string_view path) {
  size_t pos = 0;
  Component last;
  while (true) {
    Component c = path::Next(path, pos);
    if (c.kind == Component::kInvalid) break;
    last = c;
    if (c.sep == 0) break;
    pos = c.end + 1;
  }
  if (last.kind == Component::kCount || last.kind == Component::kQuery ||
      last.kind == Component::kLiteral) {
    return "_";
  }
  return std::string(last.text);
}

Entry ParseEntry(std::string_view e) {
  Entry out;
  out.path = e;
  if (!e.empty() && e[0] == '"') {
    size_t end = scan::StringEnd(e, 0);
    size_t colon = scan::SkipSpace(e, end);
    if (colon < e.size() && e[colon] == ':') {
      out.key = scan::Quote(scan::StringValue(e.substr(0, end)));
      out.path = e.substr(colon + 1);
    }
  } else if (!e.empty() && e[0] != '@' && e[0] != '!' && e[0] != '#' && e[0] != '{' &&
             e[0] != '[') {
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == '\\') {
        ++i;
      } else if (e[i] == '.' || e[i] == '|') {
        break;
      } else if (e[i] == ':') {
        out.key = scan::Quote(e.substr(0, i));
        out.path = e.substr(i + 1);
        break;
      }
    }
  }
  out.literal = !out.path.empty() && out.path[0] == '!';
  if (out.key.empty()) out.key = scan::Quote(out.literal ? "_" : DefaultKey(out.path));
  return out;
}

std::string_view Multipath(Context& ctx, std::string_view cur, const Component& c, int depth) {
  std::string out(1, c.object ? '{' : '[');
  bool first = true;
  std::string_view body = c.body;
  size_t start = 0, nesting = 0;
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      char ch = body[i];
      if (ch == '\\') {
        ++i;
        continue;
      }
      if (ch == '"') {
        i = scan::StringEnd(body, i) - 1;
        continue;
      }
      if (ch == '(' || ch == '[' || ch == '{') ++nesting;
      if ((ch == ')' || ch == ']' || ch == '}') && nesting > 0) --nesting;
      if (ch != ',' || nesting > 0) continue;
    }
    Entry entry = ParseEntry(body.substr(start, std::min(i, body.size()) - start));
    start = i + 1;
    Found value = entry.literal ? Value(scan::FirstValue(entry.path.substr(1)))
                                : Eval(ctx, cur, entry.path, depth + 1);
    if (!value || value->empty()) continue;
    if (!first) out += ',';
    first = false;
    if (c.object) {
      out += entry.key;
      out += ':';
    }
    out += *value;
  }
  out += c.object ? '}' : ']';
  return ctx.Keep(std::move(out));
}

// Applies `sub` to each of `elements` (raw values) and collects what exists
// into an array.
template <typename ForEach>
std::string_view Project(Context& ctx, ForEach&& for_each, std::string_view sub, int depth) {
  std::string out = "[";
  bool first = true;
  for_each([&](std::string_view element) {
    Found r = Eval(ctx, element, sub, depth + 1);
    if (r && !r->empty()) {
      if (!first) out += ',';
      first = false;
      out += *r;
    }
    return true;
  });
  out += ']';
  return ctx.Keep(std::move(out));
}

// One segment of a path: components joined by "." only. A member name
// that leads nowhere (the rest of the segment finds nothing) is retried
// with the next member of the same object whose name matches, so
// wildcards and repeated names search the document.
//
// *last is set when what the segment found ends the whole path: a query
// projection ("#(...)#.rest") without any match answers [] whatever follows.
Found EvalSegment(Context& ctx, std::string_view cur, std::string_view seg, int depth, bool* last) {
  struct Choice {
    std::string_view object;
    size_t resume;  // where to look for the next matching member
    size_t pos;     // the key component in `seg`
  };
  std::vector<Choice> choices;
  bool soft = false;  // whether some attempt ended with a soft miss
  size_t pos = 0;

  // Resumes the latest choice with its next matching member; false when
  // every choice is used up.
  auto backtrack = [&]() {
    while (!choices.empty()) {
      Choice& choice = choices.back();
      Component c = path::Next(seg, choice.pos);
      Found member = NextMatch(choice.object, &choice.resume, c);
      if (member) {
        cur = *member;
        pos = c.end + 1;
        return true;
      }
      choices.pop_back();
    }
    return false;
  };
  auto failed = [&]() -> Found {
    if (soft) return std::string_view();
    return std::nullopt;
  };

  while (true) {
    if (--ctx.budget < 0) {
      ctx.aborted = true;
      return std::nullopt;
    }
    std::string_view v = scan::TrimLeft(cur);
    Component c = path::Next(seg, pos);
    Found next;
    switch (c.kind) {
      case Component::kInvalid: return std::nullopt;
      case Component::kKey:
        if (IsObject(v)) {
          size_t resume = 0;
          next = NextMatch(v, &resume, c);
          if (!next) {
            next = std::string_view();
          } else if (c.sep != 0) {
            choices.push_back({v, resume, pos});
          }
        } else if (IsArray(v)) {
          next = LookupIndex(v, c);
        }
        break;
      case Component::kLiteral:
        // A literal starts a segment; after "." it finds nothing.
        if (pos == 0) next = Value(scan::FirstValue(c.literal));
        break;
      case Component::kModifier: {
        auto made = modifiers::Apply(c.name, c.arg, v);
        if (made) next = ctx.Keep(std::move(*made));
        break;
      }
      case Component::kMulti: next = Multipath(ctx, v, c, depth); break;
      case Component::kCount:
      case Component::kQuery: {
        // On an object they find nothing softly; on anything else, hard.
        if (IsObject(v)) {
          next = std::string_view();
          break;
        }
        if (!IsArray(v)) break;
        auto all_elements = [&](auto&& f) { scan::ForEachElement(v, f); };
        if (c.kind == Component::kCount && c.sep != '.') {
          size_t count = 0;
          all_elements([&](std::string_view) {
            ++count;
            return true;
          });
          next = ctx.Keep(std::to_string(count));
          break;
        }
        Query q;
        if (c.kind == Component::kQuery) q = ParseQuery(c.query);
        auto matching = [&](auto&& f) {
          scan::ForEachElement(
              v, [&](std::string_view e) { return Matches(ctx, e, q, depth) ? f(e) : true; });
        };
        if (c.kind == Component::kQuery && !c.all) {
          next = std::string_view();
          matching([&](std::string_view e) {
            next = e;
            return false;
          });
          break;
        }
        if (c.sep != '.') {  // "#(...)#" as the last component
          next = Project(ctx, matching, "@this", depth);
          break;
        }
        // "#." and "#(...)#.": the rest of the segment applies to every
        // element and what exists is collected.
        std::string_view sub = seg.substr(c.end + 1);
        if (c.kind == Component::kCount) return Project(ctx, all_elements, sub, depth);
        bool any = false;
        matching([&](std::string_view) {
          any = true;
          return false;
        });
        if (!any) {
          *last = true;
          return ctx.Keep("[]");
        }
        return Project(ctx, matching, sub, depth);
      }
    }
    if (next && (c.sep != 0 || !next->empty())) {
      if (c.sep == 0) return next;
      cur = *next;
      pos = c.end + 1;
      continue;
    }
    // A hard failure, or a segment that found nothing.
    if (next) soft = true;
    if (!backtrack()) return failed();
  }
}

// A path: segments joined by "|", each applied to what the one before it
// found, with no search across a "|".
Found Eval(Context& ctx, std::string_view cur, std::string_view path, int depth) {
  if (depth > kMaxDepth || ctx.aborted) {
    ctx.aborted = true;
    return std::nullopt;
  }
  size_t pos = 0;
  while (true) {
    size_t end = path::SegmentEnd(path, pos);
    bool last = false;
    Found found = EvalSegment(ctx, cur, path.substr(pos, end - pos), depth, &last);
    if (!found || last || end >= path.size()) return found;
    cur = *found;
    pos = end + 1;
  }
}

}  // namespace

namespace {

// JSON Lines: "..rest" looks rest up in the array of the values the text
// holds one after another (one per line, usually). As in the reference
// library, rest must start at an element: a position, "#" or a query.
Result GetLines(std::string_view json, std::string_view rest) {
  if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '#')) return Result();
  std::string array = "[";
  for (size_t i = scan::SkipSpace(json, 0); i < json.size(); i = scan::SkipSpace(json, i)) {
    size_t end = std::max(scan::ValueEnd(json, i), i + 1);
    if (array.size() > 1) array += ',';
    array.append(json.substr(i, end - i));
    i = end;
  }
  array += ']';
  return Get(array, rest);
}

}  // namespace

Result Get(std::string_view json, std::string_view path) {
  if (path.starts_with("..")) return GetLines(json, path.substr(2));
  Context ctx;
  Found found = Eval(ctx, json, path, 0);
  if (!found || found->empty() || ctx.aborted) return Result();
  return Result::FromText(*found);
}

Result Parse(std::string_view json) { return Result::FromText(json); }

}  // namespace vtr::gjson
