#include "generator/plain_template.h"

#include <nlohmann/json.hpp>

#include "gotmpl/function.h"
#include "testing/model.h"
#include "util/format.h"

namespace vtr::generator {
namespace {

using gotmpl::ParamType;
using gotmpl::Value;

Result<Value> ShellQuotedFunc(std::span<const Value> args) {
  return Value::String(ShellQuoted(args[0].str()));
}

Result<Value> ShellWordFunc(std::span<const Value> args) {
  return Value::String(ShellWord(args[0].str()));
}

Result<Value> GoStringFunc(std::span<const Value> args) {
  return Value::String(util::Quote(args[0].str()));
}

const gotmpl::FuncMap& Funcs() {
  static const gotmpl::FuncMap* funcs = [] {
    auto* map = new gotmpl::FuncMap();
    map->Add({"shellQuoted", ShellQuotedFunc, {ParamType::kString}});
    map->Add({"shellWord", ShellWordFunc, {ParamType::kString}});
    map->Add({"goString", GoStringFunc, {ParamType::kString}});
    return map;
  }();
  return *funcs;
}

gotmpl::Options PlainText() {
  gotmpl::Options options;
  options.html = false;
  return options;
}

bool IsBareWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.';
}

}  // namespace

PlainTemplate::PlainTemplate(std::string_view name, std::string_view text)
    : template_(gotmpl::Template::Parse(name, text, &Funcs(), PlainText())) {}

Result<std::string> PlainTemplate::Execute(const nlohmann::json& data) const {
  if (!template_.ok()) return template_.error();
  std::string out;
  Status status = (*template_)->Execute(data, &out);
  if (!status.ok()) return status.error();
  return out;
}

nlohmann::json CaseData(const suite::TestCase& testcase) {
  const suite::Request& request = testcase.Request;
  return {{"Request",
           {{"API", request.API},
            {"Method", request.Method},
            {"Header", nlohmann::json(request.Header)},
            {"Form", nlohmann::json(request.Form)},
            {"Body", request.Body.String()}}}};
}

std::string ShellQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ShellWord(std::string_view text) {
  bool bare = !text.empty();
  for (char c : text) bare = bare && IsBareWordByte(c);
  if (bare) return std::string(text);
  return "'" + ShellQuoted(text) + "'";
}

}  // namespace vtr::generator
