#include "runner/suite_run/variables.h"

#include "testing/file_io.h"
#include "util/format.h"
#include "yaml/node.h"

namespace vtr::runner::suite_run {
namespace {

// The carriage return is cut at the end only, which lets files with Windows line ends be read.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The line `export GREETING = "a b"` gives GREETING the value a b, without the quotes. Values stay
// strings, so PORT=80 is "80" and not a number, and a later line replaces an earlier one of the
// same name.
Result<nlohmann::json> ReadEnvLines(const std::string& path, std::string_view text) {
  nlohmann::json values = nlohmann::json::object();
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a line break; then all remaining text is consumed and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = Trim(line.substr(7));
    size_t equals = line.find('=');
    std::string_view name = equals == std::string_view::npos ? "" : Trim(line.substr(0, equals));
    if (name.empty()) {
      return Error(util::Sprintf("%s:%d: expected NAME=VALUE", path, line_number));
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // At least two characters are required, so that a lone quote is not taken for both the opening
    // and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    values[std::string(name)] = std::string(value);
  }
  return values;
}

Result<nlohmann::json> ReadYaml(const std::string& path, std::string_view text) {
  Result<yaml::Document> doc = yaml::ParseDocument(text);
  if (!doc.ok()) return Error(util::Sprintf("%s: %v", path, doc.error()));
  if (doc->root() == nullptr) return nlohmann::json::object();
  size_t budget = yaml::VisitBudget(*doc);
  Result<nlohmann::json> value = yaml::ToJson(*doc->root(), &budget);
  if (!value.ok()) return Error(util::Sprintf("%s: %v", path, value.error()));
  return std::move(*value);
}

}  // namespace

Result<std::pair<std::string, std::string>> ParseAssignment(std::string_view text,
                                                            std::string_view flag) {
  // Splits at the first "=": "a=b=c" gives "a" and "b=c". "a=" gives an empty value, while "=b" is
  // refused for want of a name.
  size_t equals = text.find('=');
  if (equals == 0 || equals == std::string_view::npos) {
    return Error(util::Sprintf("%s: expected NAME=VALUE, got %q", flag, text));
  }
  return std::make_pair(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
}

Result<nlohmann::json> ReadValueFile(const std::string& path) {
  Result<std::string> text = suite::ReadFile(path);
  if (!text.ok()) return text.error();
  Result<nlohmann::json> values = nlohmann::json::object();
  if (path.ends_with(".json")) {
    try {
      values = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error& e) {
      // "[json.exception.parse_error.101] parse error at line 2, ..." without the tag.
      std::string what = e.what();
      size_t tag_end = what.find("] ");
      return Error(util::Sprintf("%s: %s", path,
                                 tag_end == std::string::npos ? what : what.substr(tag_end + 2)));
    }
  } else if (path.ends_with(".yaml") || path.ends_with(".yml")) {
    values = ReadYaml(path, *text);
  } else {
    values = ReadEnvLines(path, *text);
  }
  if (!values.ok()) return values;
  // A file holding just null counts as one without values; a list or a plain value is refused
  // below.
  if (values->is_null()) return nlohmann::json::object();
  if (!values->is_object()) {
    return Error(util::Sprintf("%s: expected a map of names to values", path));
  }
  return values;
}

}  // namespace vtr::runner::suite_run
