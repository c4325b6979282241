#include "tools/suite/validate_templates.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "gotmpl/template.h"
#include "render/render.h"

namespace vtr::suite_tool {
namespace {

// The renderer parses a text only when it holds an action or markup.
bool RendererParses(std::string_view text) {
  return text.find("{{") != std::string_view::npos || text.find('<') != std::string_view::npos;
}

// The actions of a text as [start, end) spans including the delimiters.
// The first "}}" ends an action, as in the template lexer, except inside
// quoted strings and comments.
std::vector<std::pair<size_t, size_t>> ActionSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t pos = 0;
  while ((pos = text.find("{{", pos)) != std::string_view::npos) {
    size_t i = pos + 2;
    char quote = 0;
    bool comment = false;
    for (; i + 1 < text.size(); ++i) {
      char c = text[i];
      if (comment) {
        if (c == '*' && text[i + 1] == '/') comment = false, ++i;
      } else if (quote != 0) {
        if (c == '\\' && quote != '`')
          ++i;
        else if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '`' || c == '\'') {
        quote = c;
      } else if (c == '/' && text[i + 1] == '*') {
        comment = true, ++i;
      } else if (c == '}' && text[i + 1] == '}') {
        break;
      }
    }
    size_t end = std::min(text.size(), i + 2);
    spans.emplace_back(pos, end);
    pos = end;
  }
  return spans;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool HasWord(std::string_view text, std::string_view word) {
  for (size_t pos = text.find(word); pos != std::string_view::npos;
       pos = text.find(word, pos + 1)) {
    bool starts = pos == 0 || !IsWordChar(text[pos - 1]);
    size_t end = pos + word.size();
    bool ends = end == text.size() || !IsWordChar(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// Whether an odd number of unescaped double quotes stands in the text
// outside actions before `limit`: the place is inside a JSON string.
bool InsideString(std::string_view text, const std::vector<std::pair<size_t, size_t>>& spans,
                  size_t limit) {
  bool inside = false;
  auto count = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        inside = !inside;
    }
  };
  size_t from = 0;
  for (const auto& [start, end] : spans) {
    if (start >= limit) break;
    count(from, start);
    from = end;
  }
  count(from, limit);
  return inside;
}

// A short excerpt around [from, to) of `text`.
std::string Excerpt(const std::string& text, size_t from, size_t to) {
  constexpr size_t kContext = 12;
  constexpr size_t kMax = 60;
  size_t start = from > kContext ? from - kContext : 0;
  size_t end = std::min(text.size(), to + kContext);
  std::string out;
  if (start > 0) out += "...";
  out += text.substr(start, std::min(end - start, kMax));
  if (end - start > kMax || end < text.size()) out += "...";
  return out;
}

// Missing values print as "<no value>" without escaping and as nothing with
// it; they say nothing about escaping.
void DropMissingValues(std::string* text) {
  static constexpr std::string_view kNoValue = "<no value>";
  for (size_t pos; (pos = text->find(kNoValue)) != std::string::npos;)
    text->erase(pos, kNoValue.size());
}

// Renders `text` with or without escaping into *out (the output up to a
// failure); answers whether it rendered whole.
bool RenderPart(std::string_view text, const nlohmann::json& data, bool html, std::string* out) {
  gotmpl::Options options;
  options.html = html;
  options.max_output = size_t{1} << 20;
  auto parsed = gotmpl::Template::Parse("probe", text, &render::RenderFuncs(), options);
  return parsed.ok() && (*parsed)->Execute(data, out).ok();
}

}  // namespace

bool HasAction(std::string_view text) { return text.find("{{") != std::string_view::npos; }

std::optional<std::string> TemplateProblem(std::string_view name, std::string_view text) {
  if (!RendererParses(text)) return std::nullopt;
  // Escaping is decided when the template is parsed and reported when it
  // is first executed, before anything runs; execution itself stops at
  // the first byte of output, since its errors depend on the data.
  gotmpl::Options options;
  options.max_output = 0;
  auto parsed = gotmpl::Template::Parse(name, text, &render::RenderFuncs(), options);
  if (!parsed.ok()) return parsed.error().message();
  std::string out;
  Status executed = (*parsed)->Execute(nlohmann::json(), &out);
  if (!executed.ok() && executed.error().message().starts_with("html/template:")) {
    return executed.error().message();
  }
  return std::nullopt;
}

std::optional<EscapingChange> FindEscapingChange(std::string_view text,
                                                 const nlohmann::json& written_data,
                                                 const nlohmann::json& sent_data) {
  if (!RendererParses(text) || TemplateProblem("probe", text)) return std::nullopt;
  std::string written, sent;
  const bool whole =
      RenderPart(text, written_data, false, &written) & RenderPart(text, sent_data, true, &sent);
  DropMissingValues(&written);
  // After a failure, only what both renderings reached can be compared.
  size_t common = std::min(written.size(), sent.size());
  size_t prefix = 0;
  while (prefix < common && written[prefix] == sent[prefix]) ++prefix;
  if (prefix == common && (written.size() == sent.size() || !whole)) return std::nullopt;
  size_t suffix = 0;
  while (suffix < common - prefix &&
         written[written.size() - 1 - suffix] == sent[sent.size() - 1 - suffix]) {
    ++suffix;
  }
  return EscapingChange{Excerpt(written, prefix, written.size() - suffix),
                        Excerpt(sent, prefix, sent.size() - suffix)};
}

JsonEncoderUse FindJsonEncoderUse(std::string_view text) {
  static constexpr std::string_view kEncoders[] = {
      "toJson", "toPrettyJson", "toRawJson", "mustToJson", "mustToPrettyJson", "mustToRawJson"};
  auto spans = ActionSpans(text);
  JsonEncoderUse use = JsonEncoderUse::kNone;
  for (const auto& [start, end] : spans) {
    std::string_view action = text.substr(start, end - start);
    bool encodes = std::any_of(std::begin(kEncoders), std::end(kEncoders),
                               [&](std::string_view name) { return HasWord(action, name); });
    if (!encodes) continue;
    if (InsideString(text, spans, start)) return JsonEncoderUse::kInsideString;
    use = JsonEncoderUse::kPlain;
  }
  return use;
}

bool CallsFunction(std::string_view text, std::string_view name) {
  for (const auto& [start, end] : ActionSpans(text)) {
    if (HasWord(text.substr(start, end - start), name)) return true;
  }
  return false;
}

}  // namespace vtr::suite_tool
