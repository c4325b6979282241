// Environment variables: env and expandenv (os.Getenv, os.ExpandEnv).
#include <cstdlib>

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// The name is copied because getenv needs a terminating NUL, which a string_view does not promise.
// An unset variable and an empty one both give "".
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// These characters are complete names by themselves, so in "$12" the name is "1" and the 2 is
// ordinary text.
bool IsShellSpecial(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-': return true;
    default: return c >= '0' && c <= '9';
  }
}

bool IsAlphaNum(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// os.Expand's getShellName: the name after "$" and the bytes it takes.
std::pair<std::string_view, size_t> ShellName(std::string_view s) {
  // Needs at least one byte in s; ExpandEnv calls it only when something follows the "$".
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    // For "{HOME}/x" the brace is found at 5, giving the name HOME and a width of 6. What stands
    // between the braces is not checked.
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}"
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};  // "${" unclosed
  }
  if (IsShellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && IsAlphaNum(s[i])) ++i;
  // Both are empty when no name character follows, which ExpandEnv takes as a literal "$".
  return {s.substr(0, i), i};
}

std::string ExpandEnv(std::string_view s) {
  std::string out;
  // Bytes from i up to j are plain text not yet copied.
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '$' && j + 1 < s.size()) {
      out.append(s.substr(i, j - i));
      auto [name, w] = ShellName(s.substr(j + 1));
      if (name.empty() && w > 0) {
        // bad syntax: the characters are dropped
      } else if (name.empty()) {
        out.push_back('$');
      } else {
        out.append(Getenv(name));
      }
      // Leaves j on the last byte of the name, so the loop goes on behind it and inserted values
      // are not expanded again. "a${}b" becomes "ab".
      j += w;
      i = j + 1;
    }
  }
  // Copies the rest, including a "$" that is the last byte.
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

Result<Value> Env(Args a) { return Str(Getenv(a[0].str())); }
Result<Value> Expandenv(Args a) { return Str(ExpandEnv(a[0].str())); }

}  // namespace

void AddEnvFuncs(FuncMap* m) {
  Def(m, "env", Env, {P::kString});
  Def(m, "expandenv", Expandenv, {P::kString});
}

}  // namespace vtr::gotmpl::funcs
