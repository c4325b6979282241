/*
 * Fills in the templates held by suites, requests and expected responses, changing each record in
 * place. Every overload of Render first builds the function set for its options and then passes
 * the texts one by one through RenderText, which parses, executes and trims. A suite is rendered
 * before its cases, because that step puts its parameters into the data the cases read. RenderAPI
 * belongs after the request's own rendering, when the API text is final.
 */
#include "render/render.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "golang/path.h"
#include "golang/strings.h"
#include "gotmpl/template.h"
#include "render/environment_funcs.h"
#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::render {
namespace {

using golang::CleanPath;
using golang::TrimSpace;

std::string BodyPath(std::string_view dir, std::string_view rel) {
  // Rooting the path before cleaning makes leading ".." elements vanish: "../../x/body.json"
  // becomes "/x/body.json", which under "data" gives "data/x/body.json". Cleaning after joining
  // would let them climb out of dir.
  std::string rooted = CleanPath("/" + std::string(rel));  // no ".." above the root
  if (dir.empty())
    return rooted == "/" ? "." : rooted.substr(1);  // relative to the working directory
  return CleanPath(std::string(dir) + rooted);
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error("open " + path + ": " + util::ErrnoText(errno));
  }
  std::ostringstream buf;
  // An empty file sets the fail bit on buf, which is not tested, so it reads as empty text and not
  // as an error.
  buf << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": input/output error");
  return buf.str();
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// Render of a text with the functions of its environment.
Result<std::string> RenderText(const gotmpl::FuncMap& funcs, std::string_view name,
                               std::string_view text, const nlohmann::json& data) {
  // Without an action and without markup the text stays in the text
  // context from start to end and comes out as written.
  if (text.find("{{") == std::string_view::npos && text.find('<') == std::string_view::npos) {
    return std::string(TrimSpace(text));
  }
  auto tmpl = gotmpl::Template::Parse(name, text, &funcs);
  if (!tmpl.ok()) return tmpl.error();
  std::string out;
  Status s = (*tmpl)->Execute(data, &out);
  if (!s.ok()) return s.error();
  std::string_view trimmed = TrimSpace(out);
  if (trimmed.size() != out.size()) {
    // trimmed points into out, so both numbers must be taken before erase shifts the characters.
    // For "  ab " lead is 2 and len is 2: erase leaves "ab " and resize cuts it to "ab".
    size_t lead = static_cast<size_t>(trimmed.data() - out.data());
    size_t len = trimmed.size();
    out.erase(0, lead);
    out.resize(len);
  }
  return out;
}

}  // namespace

Result<std::string> Render(std::string_view name, std::string_view text, const nlohmann::json& data,
                           const Options& options) {
  // The parsed template uses this function set, so it has to live until RenderText returns.
  EnvironmentFuncs funcs(options);
  return RenderText(funcs.map(), name, text, data);
}

Status Render(suite::TestSuite* suite, nlohmann::json* data, const Options& options) {
  EnvironmentFuncs funcs(options);
  auto api = RenderText(funcs.map(), "base api", suite->API, *data);
  if (!api.ok()) return api.error();
  suite->API = std::move(api).value();
  if (!suite->API.empty() && suite->API.back() == '/') suite->API.pop_back();
  // A parameter failure is held back, not returned at once, so that the parameters still reach
  // *data. Those before the failing one are stored rendered, the rest as written.
  Status failure;
  for (auto& [key, value] : suite->Param) {
    auto rendered = RenderText(funcs.map(), "parameter", value, *data);
    if (!rendered.ok()) {
      failure = rendered.error();
      break;
    }
    value = std::move(rendered).value();
  }
  // Indexing by a text key throws on an array, number or text, so such data is replaced first and
  // its old content is lost.
  if (!data->is_object()) *data = nlohmann::json::object();
  (*data)["param"] = suite->Param;
  return failure;
}

Status Render(suite::Request* request, const nlohmann::json& data, std::string_view data_dir,
              const Options& options) {
  EnvironmentFuncs funcs(options);
  auto api = RenderText(funcs.map(), "api", request->API, data);
  if (!api.ok()) return Error(util::Sprintf("failed render '%s', %v", request->API, api.error()));
  request->API = std::move(api).value();

  // File content replaces an inline body and is rendered below like one, so it may hold template
  // actions. The file name itself is not rendered.
  if (!request->BodyFromFile.empty()) {
    auto content = ReadFile(BodyPath(data_dir, request->BodyFromFile));
    if (!content.ok()) return content.error();
    request->Body.Value = std::string(TrimSpace(*content));
    request->Body.isJson = false;
  }
  for (auto& [key, value] : request->Header) {
    auto rendered = RenderText(funcs.map(), "header", value, data);
    if (!rendered.ok()) return rendered.error();
    value = std::move(rendered).value();
  }
  auto body = RenderText(funcs.map(), "body", request->Body.Value, data);
  if (!body.ok()) return body.error();
  request->Body.Value = std::move(body).value();
  request->Body.isJson = false;
  for (auto& [key, value] : request->Form) {
    auto rendered = RenderText(funcs.map(), "form", value, data);
    if (!rendered.ok()) return rendered.error();
    value = std::move(rendered).value();
  }
  if (IsBlank(request->Method)) request->Method = "GET";
  return Ok();
}

void RenderAPI(suite::Request* request, std::string_view base) {
  if (!request->API.empty() && request->API[0] == '/') {
    request->API = util::Sprintf("%s%s", base, request->API);
  }
}

Status Render(suite::Response* response, const nlohmann::json& data, const Options& options) {
  EnvironmentFuncs funcs(options);
  if (response->StatusCode == 0) response->StatusCode = 200;
  auto& fields = response->BodyFieldsExpect;
  // The loop walks a snapshot because it adds keys to fields; walking the map itself could reach a
  // freshly added key and render it a second time.
  std::vector<std::pair<std::string, suite::Value>> start(fields.begin(), fields.end());
  std::vector<std::string> moved;
  for (auto& [key, value] : start) {
    auto rendered_key = RenderText(funcs.map(), "bodyFieldsExpect key", key, data);
    if (!rendered_key.ok()) return rendered_key.error();
    suite::Value stored = value;
    // Numbers, mappings and other non-text values keep their type; only text goes through the
    // template engine, and its result is text again.
    if (value.is_string()) {
      auto rendered = RenderText(funcs.map(), "bodyFieldsExpect value",
                                 value.get_ref<const std::string&>(), data);
      if (!rendered.ok()) return rendered.error();
      stored = std::move(rendered).value();
    }
    fields[*rendered_key] = std::move(stored);
    // With k set to "id", the value under "{{.k}}" is stored under "id" and the old key is noted
    // for removal after the loop. A key that renders to itself must not be noted, or its value
    // would be erased.
    if (*rendered_key != key) moved.push_back(key);
  }
  for (const auto& key : moved) fields.erase(key);
  return Ok();
}

}  // namespace vtr::render
