#include "runner/verify/explain.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "expr/expr.h"

namespace vtr::runner::verify {
namespace {

constexpr size_t kMaxValueText = 200;
constexpr size_t kMaxPaths = 10;

// Null while no explanation is alive on this thread. The objects form a stack through outer_, so
// they must be destroyed in the reverse order of their creation.
thread_local VerifyExplanation* current = nullptr;

bool NameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
bool NameChar(char c) { return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The end of the string literal that starts at `i`.
size_t SkipString(std::string_view text, size_t i) {
  char quote = text[i++];
  while (i < text.size() && text[i] != quote) {
    // A backslash takes the next character with it, so an escaped quote does not end the literal;
    // backquoted text has no escapes. This can step past the end, which the min below brings back
    // to text.size().
    if (text[i] == '\\' && quote != '`') ++i;
    ++i;
  }
  return std::min(i + 1, text.size());
}

size_t SkipName(std::string_view text, size_t i) {
  while (i < text.size() && NameChar(text[i])) ++i;
  return i;
}

size_t SkipSpace(std::string_view text, size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The end of a constant index ("[0]", "[-1]", "['a']") starting at `i`,
// or npos when the index is computed.
size_t ConstantIndex(std::string_view text, size_t i) {
  size_t j = SkipSpace(text, i + 1);
  if (j >= text.size()) return std::string_view::npos;
  if (text[j] == '"' || text[j] == '\'' || text[j] == '`') {
    j = SkipString(text, j);
  } else {
    if (text[j] == '-') ++j;
    size_t digits = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j == digits) return std::string_view::npos;
  }
  j = SkipSpace(text, j);
  // Anything but a bracket after the constant makes the index computed: "[ -1 ]" is accepted,
  // while "[1:3]" stops at the colon and gives npos.
  if (j >= text.size() || text[j] != ']') return std::string_view::npos;
  return j + 1;
}

// The path that starts with the name at [start, i): its members up to the
// first that is not a plain one. *end is where scanning goes on.
std::string Chain(std::string_view text, size_t start, size_t i, size_t* end) {
  std::string path(text.substr(start, i - start));
  while (i < text.size()) {
    size_t dot = text.substr(i, 2) == "?." ? 2 : text[i] == '.' ? 1 : 0;
    if (dot > 0 && i + dot < text.size() && NameStart(text[i + dot])) {
      size_t name_end = SkipName(text, i + dot);
      // A name followed by a parenthesis is a method, so "data.items.size()" yields "data.items"
      // and scanning resumes at ".size".
      if (SkipSpace(text, name_end) < text.size() && text[SkipSpace(text, name_end)] == '(') break;
      path.append(text.substr(i, name_end - i));
      i = name_end;
      continue;
    }
    if (text[i] == '[') {
      size_t close = ConstantIndex(text, i);
      // The offset stays on the bracket, so the caller scans the index itself: "items[idx]" gives
      // "items" and then "idx", if both are in the environment.
      if (close == std::string_view::npos) break;
      // The index without the blanks around it.
      size_t first = SkipSpace(text, i + 1), last = close - 1;
      while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
      path += "[" + std::string(text.substr(first, last - first)) + "]";
      i = close;
      continue;
    }
    break;
  }
  *end = i;
  return path;
}

// Integral floats (what decoded JSON numbers are) printed as integers.
nlohmann::json Tidy(const nlohmann::json& value) {
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Doubles below 1e15 hold integers exactly, so the cast loses nothing: 3.0 prints as 3, while
    // 3.5 stays a float.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) {
      return static_cast<int64_t>(d);
    }
    return value;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(Tidy(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[key] = Tidy(item);
    return out;
  }
  return value;
}

std::string ValueText(const nlohmann::json& value) {
  // The replace handler substitutes invalid UTF-8; the default one would throw.
  std::string text = Tidy(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxValueText) text = text.substr(0, kMaxValueText) + "...";
  return text;
}

}  // namespace

VerifyExplanation::VerifyExplanation() : outer_(current) { current = this; }

VerifyExplanation::~VerifyExplanation() { current = outer_; }

std::vector<std::string> MemberPaths(std::string_view expression, const nlohmann::json& env) {
  std::vector<std::string> paths;
  size_t i = 0;
  char previous = 0;  // the last character that is not a blank
  while (i < expression.size()) {
    char c = expression[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = SkipString(expression, i);
      previous = '"';
      continue;
    }
    if (!NameStart(c)) {
      if (!std::isspace(static_cast<unsigned char>(c))) previous = c;
      ++i;
      continue;
    }
    size_t start = i;
    i = SkipName(expression, i);
    std::string name(expression.substr(start, i - start));
    // A name after a dot here belongs to a value no path covers, such as the result in "f().name",
    // so it must not be looked up as a top-level name.
    bool member = previous == '.' || previous == '#';
    bool call =
        SkipSpace(expression, i) < expression.size() && expression[SkipSpace(expression, i)] == '(';
    previous = 'a';
    // The lookup also drops operators written as words and names local to the expression, unless
    // the environment has a member of that name.
    if (member || call || !env.is_object() || !env.contains(name)) continue;
    std::string path = Chain(expression, start, i, &i);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

void ExplainFalseExpression(std::string_view expression, const nlohmann::json& env) {
  VerifyExplanation* explanation = current;
  if (explanation == nullptr) return;
  std::vector<std::string> paths = MemberPaths(expression, env);
  if (paths.size() > kMaxPaths) paths.resize(kMaxPaths);
  for (const std::string& path : paths) {
    Result<nlohmann::json> value = expr::Eval(path, env);
    if (value.ok()) {
      explanation->lines_.push_back(path + " = " + ValueText(*value));
    } else {
      std::string message = value.error().message();
      // Keeps the first line only; without a newline, find gives npos and the whole message stays.
      explanation->lines_.push_back(path + ": " + message.substr(0, message.find('\n')));
    }
  }
}

}  // namespace vtr::runner::verify
