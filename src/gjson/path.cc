#include "gjson/path.h"

#include "gjson/scan.h"
#include "golang/utf8.h"

namespace vtr::gjson::path {
namespace {

constexpr size_t kUnbalanced = std::string_view::npos;

// The index after the bracket that closes the one at p[i], skipping quoted
// strings and backslash escapes; kUnbalanced when it is missing.
size_t BracketEnd(std::string_view p, size_t i) {
  // p[i] must be an opening bracket: the count starts at zero, and a closing bracket met first
  // would wrap it.
  size_t depth = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      // This may step past the end after a final backslash; the loop then stops and the bracket
      // counts as missing.
      i += 2;
      continue;
    }
    if (c == '"') {
      i = scan::StringEnd(p, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return kUnbalanced;
}

bool GlobMatch(std::string_view text, std::string_view pattern, const std::vector<bool>& wild) {
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      if (wild[p] && pattern[p] == '*') {
        star = p++;
        star_text = t;
        continue;
      }
      if (wild[p] && pattern[p] == '?') {
        t += golang::RuneLength(text.substr(t));
        ++p;
        continue;
      }
      if (pattern[p] == text[t]) {
        ++t;
        ++p;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && wild[p] && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// At the end of the path this gives an empty key with separator 0, so "a." has a second, empty
// component.
Component Next(std::string_view p, size_t pos) {
  Component c;
  const size_t n = p.size();
  // Ends the component at `end`, which must be a separator or the end.
  auto finish = [&](Component::Kind kind, size_t end) {
    c.kind = kind;
    if (end == kUnbalanced || end > n) {
      c.kind = Component::kInvalid;
      return c;
    }
    c.text = p.substr(pos, end - pos);
    c.end = end;
    if (end == n) {
      c.sep = 0;
    } else if (p[end] == '.' || p[end] == '|') {
      c.sep = p[end];
    } else {
      // A bracketed form must be followed by a separator or the end: "#(a)b" is invalid.
      c.kind = Component::kInvalid;
    }
    return c;
  };

  if (pos < n) {
    switch (p[pos]) {
      case '@': {
        size_t i = pos + 1;
        while (i < n && p[i] != ':' && p[i] != '.' && p[i] != '|') ++i;
        c.name = p.substr(pos + 1, i - pos - 1);
        if (i < n && p[i] == ':') {
          size_t j = i + 1;
          size_t arg_end = j;
          // Separators inside a bracketed or quoted argument belong to it; a bare argument ends at
          // the first "." or "|".
          if (j < n && (p[j] == '{' || p[j] == '[')) {
            arg_end = BracketEnd(p, j);
          } else if (j < n && p[j] == '"') {
            arg_end = scan::StringEnd(p, j);
          } else {
            while (arg_end < n && p[arg_end] != '.' && p[arg_end] != '|') ++arg_end;
          }
          if (arg_end == kUnbalanced) return finish(Component::kInvalid, kUnbalanced);
          c.arg = p.substr(j, arg_end - j);
          i = arg_end;
        }
        return finish(Component::kModifier, i);
      }
      case '#': {
        if (pos + 1 == n || p[pos + 1] == '.' || p[pos + 1] == '|') {
          return finish(Component::kCount, pos + 1);
        }
        if (p[pos + 1] == '(') {
          size_t close = BracketEnd(p, pos + 1);
          if (close == kUnbalanced) return finish(Component::kInvalid, kUnbalanced);
          // `close` is behind the ")", so three bytes are not part of the query: "#(a==1)" has
          // close 7 and leaves 4 bytes, "a==1".
          c.query = p.substr(pos + 2, close - pos - 3);
          if (close < n && p[close] == '#') {
            c.all = true;
            ++close;
          }
          return finish(Component::kQuery, close);
        }
        break;  // an ordinary name that starts with "#"
      }
      case '{':
      case '[': {
        size_t close = BracketEnd(p, pos);
        if (close == kUnbalanced) return finish(Component::kInvalid, kUnbalanced);
        c.object = p[pos] == '{';
        c.body = p.substr(pos + 1, close - pos - 2);
        return finish(Component::kMulti, close);
      }
      case '!': {
        // The literal ends where its JSON value ends, so a dot in !"a.b" does not split the path.
        size_t end = scan::ValueEnd(p, pos + 1);
        c.literal = p.substr(pos + 1, end - pos - 1);
        return finish(Component::kLiteral, end);
      }
      default: break;
    }
  }

  size_t i = pos;
  while (i < n && p[i] != '.' && p[i] != '|') {
    if (p[i] == '\\') {
      // A lone backslash at the end of the path is dropped.
      if (i + 1 < n) {
        c.key += p[i + 1];
        c.wild.push_back(false);
      }
      i += 2;
      continue;
    }
    bool wildcard = p[i] == '*' || p[i] == '?';
    c.has_wildcards |= wildcard;
    c.key += p[i];
    c.wild.push_back(wildcard);
    ++i;
  }
  // An escape at the very end leaves i at n + 1, which finish would reject; the minimum brings it
  // back.
  return finish(Component::kKey, std::min(i, n));
}

size_t SegmentEnd(std::string_view path, size_t pos) {
  // Walking by components keeps a "|" inside a query or quoted argument from ending the segment.
  // An invalid component makes the segment reach to the end of the path.
  while (true) {
    Component c = Next(path, pos);
    if (c.kind == Component::kInvalid || c.sep == 0) return path.size();
    if (c.sep == '|') return c.end;
    pos = c.end + 1;
  }
}

bool Match(std::string_view text, const Component& key) {
  return GlobMatch(text, key.key, key.wild);
}

bool MatchPattern(std::string_view text, std::string_view pattern) {
  std::string literal;
  std::vector<bool> wild;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A final lone backslash stands for itself here, whereas Next drops it. The pattern a\*
    // matches only the text "a*".
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      literal += pattern[++i];
      wild.push_back(false);
    } else {
      literal += pattern[i];
      wild.push_back(pattern[i] == '*' || pattern[i] == '?');
    }
  }
  return GlobMatch(text, literal, wild);
}

}  // namespace vtr::gjson::path
