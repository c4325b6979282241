/*
 * Builds the data for the generators' text templates and runs them. A PlainTemplate is parsed
 * once, with the quoting functions from Funcs, and can then be executed repeatedly against the
 * JSON that CaseData makes from a test case. Escaping is left to the template: CaseData escapes
 * just the query it adds to the URL, and header, form and body values stay raw until a template
 * calls a quoting function.
 */
#include "generator/plain_template.h"

#include <nlohmann/json.hpp>

#include "golang/strconv.h"
#include "golang/url.h"
#include "gotmpl/function.h"
#include "runner/http/cookies.h"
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

Result<Value> QueryEscapeFunc(std::span<const Value> args) {
  return Value::String(golang::QueryEscape(args[0].str()));
}

Result<Value> GoStringFunc(std::span<const Value> args) {
  return Value::String(golang::Quote(args[0].str()));
}

// Built on first use and never freed, so the pointer handed to a parsed template stays valid until
// the process ends. The wrappers above read args[0] unchecked and rely on the one string parameter
// declared here.
const gotmpl::FuncMap& Funcs() {
  static const gotmpl::FuncMap* funcs = [] {
    auto* map = new gotmpl::FuncMap();
    map->Add({"shellQuoted", ShellQuotedFunc, {ParamType::kString}});
    map->Add({"shellWord", ShellWordFunc, {ParamType::kString}});
    map->Add({"goString", GoStringFunc, {ParamType::kString}});
    map->Add({"queryEscape", QueryEscapeFunc, {ParamType::kString}});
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
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

PlainTemplate::PlainTemplate(std::string_view name, std::string_view text)
    : template_(gotmpl::Template::Parse(name, text, &Funcs(), PlainText())) {}

Result<std::string> PlainTemplate::Execute(const nlohmann::json& data) const {
  // A parse error surfaces here, because a constructor has no result to return it in.
  if (!template_.ok()) return template_.error();
  std::string out;
  Status status = (*template_)->Execute(data, &out);
  if (!status.ok()) return status.error();
  return out;
}

// For example, "/a?x=1#f" with b = "c d" is split into "/a?x=1" and "#f" and becomes
// "/a?x=1&b=c+d#f".
std::string ApiWithQuery(std::string_view api, const suite::SortedKeysStringMap& query) {
  // The query goes before a fragment.
  size_t hash = api.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : api.substr(hash);
  std::string out(api.substr(0, api.size() - fragment.size()));
  if (!query.empty()) {
    char joint = out.find('?') == std::string::npos ? '?' : '&';
    // An address that already ends in a separator needs no other: "/a?" becomes "/a?b=1". The zero
    // byte means no joint and applies to the first key alone.
    if (!out.empty() && (out.back() == '?' || out.back() == '&')) joint = '\0';
    for (const std::string& key : query.Keys()) {
      if (joint != '\0') out += joint;
      joint = '&';
      out += golang::QueryEscape(key);
      out += '=';
      out += golang::QueryEscape(query.GetValue(key));
    }
  } else if (!out.empty() && out.back() == '?') {
    out.pop_back();
  }
  return out + std::string(fragment);
}

nlohmann::json CaseData(const suite::TestCase& testcase) {
  const suite::Request& request = testcase.Request;
  // A copy, because fields are erased from it below while the case stays const.
  suite::StringMap header = request.Header;
  std::string form_kind;
  if (!request.Form.empty()) {
    auto type = header.find("Content-Type");
    form_kind =
        type != header.end() && type->second == "multipart/form-data" ? "multipart" : "urlencoded";
    // The client writes the multipart type itself, with its boundary.
    if (form_kind == "multipart") header.erase(type);
  }
  std::string cookie;
  if (!request.Cookie.empty()) {
    // As the HTTP runner sends them: after a Cookie field of the case's own.
    std::vector<runner::http::Cookie> cookies;
    for (const auto& [name, value] : request.Cookie) cookies.push_back({name, value});
    auto own = header.find("Cookie");
    cookie = runner::http::CookieHeader(own == header.end() ? "" : own->second, cookies);
    // Erased after CookieHeader has read own->second, as erasing ends the iterator. Left in, the
    // field would be sent twice. Without case cookies, a Cookie header stays among the headers.
    if (own != header.end()) header.erase(own);
  }
  int64_t status = testcase.Expect.StatusCode == 0 ? 200 : testcase.Expect.StatusCode;
  // nlohmann::json reads a braced list as an object when each item is a pair starting with a
  // string.
  return {{"Request",
           {{"API", request.API},
            {"URL", ApiWithQuery(request.API, request.Query)},
            {"Method", request.Method},
            {"Header", nlohmann::json(header)},
            {"Cookie", cookie},
            {"Form", nlohmann::json(request.Form)},
            {"FormKind", form_kind},
            {"Body", request.Body.String()}}},
          {"Status", status}};
}

// Closes the quotes, adds an escaped quote and opens them again: "it's" becomes "it'\''s". The
// caller supplies the outer quotes.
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
  // Empty text is not bare: it must become '' or the shell would see no argument at all.
  bool bare = !text.empty();
  for (char c : text) bare = bare && IsBareWordByte(c);
  if (bare) return std::string(text);
  return "'" + ShellQuoted(text) + "'";
}

}  // namespace vtr::generator
