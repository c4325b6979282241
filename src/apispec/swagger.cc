/*
 * Reads a Swagger document from a stream or an address and answers questions about its paths. The
 * text is parsed whole into a JSON value, which a Decoder then walks from DecodeSwagger down to
 * single fields, writing into the caller's Swagger. A value of the wrong kind does not stop the
 * walk, so a caller can receive an error together with a partly filled document. HaveAPI and
 * APICount then work on the Paths map alone.
 */
#include "apispec/swagger.h"

#include <re2/re2.h>

#include <cctype>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apispec/http_client.h"
#include "util/format.h"

namespace vtr::apispec {
namespace {

using json = nlohmann::json;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values other than EOF, which bytes
  // above 127 can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Null would fall under "number", but the callers here test for null before they report a
// mismatch.
std::string KindName(const json& value) {
  switch (value.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// Decodes like a JSON decoder into typed fields: a value of the wrong kind
// is skipped and remembered as the first error; null leaves a field as it
// is.
class Decoder {
 public:
  Status result() const { return error_ ? Status(*error_) : Ok(); }

  // `owner` and `key` serve only the error text; the caller has already picked the field.
  void Text(const json& value, const char* owner, const char* key, std::string* out) {
    if (value.is_null()) return;
    if (!value.is_string()) return Mismatch(value, owner, key, "string");
    *out = value.get<std::string>();
  }

  void Bool(const json& value, const char* owner, const char* key, bool* out) {
    if (value.is_null()) return;
    if (!value.is_boolean()) return Mismatch(value, owner, key, "bool");
    *out = value.get<bool>();
  }

  void DecodeSchema(const json& value, apispec::Schema* out) {
    if (!Object(value, "Parameter", "schema", "apispec.Schema")) return;
    for (const auto& [key, field] : value.items()) {
      // Keys match in any letter case. items() runs in sorted key order, so if both "Type" and
      // "type" hold text, the lowercase one comes last and wins.
      std::string k = Lower(key);
      if (k == "type")
        Text(field, "Schema", "type", &out->Type);
      else if (k == "format")
        Text(field, "Schema", "format", &out->Format);
    }
  }

  void DecodeParameter(const json& value, Parameter* out) {
    if (!Object(value, "SwaggerAPI", "parameters", "apispec.Parameter")) return;
    for (const auto& [key, field] : value.items()) {
      std::string k = Lower(key);
      if (k == "name")
        Text(field, "Parameter", "name", &out->Name);
      else if (k == "in")
        Text(field, "Parameter", "in", &out->In);
      else if (k == "required")
        Bool(field, "Parameter", "required", &out->Required);
      else if (k == "schema")
        DecodeSchema(field, &out->Schema);
    }
  }

  void DecodeAPI(const json& value, SwaggerAPI* out) {
    if (!Object(value, "Swagger", "paths", "apispec.SwaggerAPI")) return;
    for (const auto& [key, field] : value.items()) {
      std::string k = Lower(key);
      if (k == "operationid") {
        Text(field, "SwaggerAPI", "operationId", &out->OperationId);
      } else if (k == "summary") {
        Text(field, "SwaggerAPI", "summary", &out->Summary);
      } else if (k == "parameters" && !field.is_null()) {
        if (!field.is_array()) {
          Mismatch(field, "SwaggerAPI", "parameters", "[]apispec.Parameter");
          continue;
        }
        // A second spelling of the key, such as "Parameters" beside "parameters", replaces the
        // earlier list instead of adding to it.
        out->Parameters.clear();
        for (const json& item : field) {
          // Added before decoding, so a null or mistyped item still takes its place in the list,
          // with default fields.
          out->Parameters.emplace_back();
          DecodeParameter(item, &out->Parameters.back());
        }
      }
    }
  }

  void DecodePaths(const json& value, Swagger* out) {
    if (!Object(value, "Swagger", "paths", "map[string]map[string]*apispec.SwaggerAPI")) return;
    for (const auto& [pattern, methods] : value.items()) {
      if (methods.is_null()) {
        // The lookup alone creates the entry, so a path whose value is null is kept with no
        // methods.
        out->Paths[pattern];
        continue;
      }
      // A mistyped path value is skipped before the map is touched, so it leaves no entry.
      if (!Object(methods, "Swagger", "paths", "map[string]*apispec.SwaggerAPI")) continue;
      auto& by_method = out->Paths[pattern];
      // Indexing creates the method even when its value is null or mistyped, so HaveAPI and
      // APICount still see it.
      for (const auto& [method, api] : methods.items()) DecodeAPI(api, &by_method[method]);
    }
  }

  void DecodeInfo(const json& value, SwaggerInfo* out) {
    if (!Object(value, "Swagger", "info", "apispec.SwaggerInfo")) return;
    for (const auto& [key, field] : value.items()) {
      std::string k = Lower(key);
      if (k == "description")
        Text(field, "SwaggerInfo", "description", &out->Description);
      else if (k == "title")
        Text(field, "SwaggerInfo", "title", &out->Title);
      else if (k == "version")
        Text(field, "SwaggerInfo", "version", &out->Version);
    }
  }

  void DecodeSwagger(const json& value, Swagger* out) {
    // A document that is just null is accepted and leaves `out` unchanged.
    if (value.is_null()) return;
    if (!value.is_object()) {
      Fail(util::Sprintf("json: cannot unmarshal %s into Go value of type apispec.Swagger",
                         KindName(value)));
      return;
    }
    for (const auto& [key, field] : value.items()) {
      std::string k = Lower(key);
      if (k == "swagger")
        Text(field, "Swagger", "swagger", &out->SwaggerVersion);
      else if (k == "paths")
        DecodePaths(field, out);
      else if (k == "info")
        DecodeInfo(field, &out->Info);
    }
  }

 private:
  // True when `value` is an object to descend into (null: false, no error).
  bool Object(const json& value, const char* owner, const char* key, const char* type) {
    if (value.is_object()) return true;
    if (!value.is_null()) Mismatch(value, owner, key, type);
    return false;
  }

  void Mismatch(const json& value, const char* owner, const char* key, const char* type) {
    // A number as the title of "info" reads "json: cannot unmarshal number into Go struct field
    // SwaggerInfo.title of type string".
    Fail(util::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type %s",
                       KindName(value), owner, key, type));
  }

  void Fail(std::string message) {
    // Later failures are dropped. The walk follows sorted keys, so the error kept need not be the
    // first in the text.
    if (!error_) error_ = Error(std::move(message));
  }

  std::optional<Error> error_;
};

}  // namespace

bool Swagger::HaveAPI(const std::string& path, const std::string& method) const {
  static const RE2 kParameters("{.*}");
  std::string wanted = Lower(method);
  for (const auto& [pattern, methods] : Paths) {
    std::string rewritten = pattern;
    // "/users/{id}" becomes "/users/.*", which matches "/users/42".
    RE2::GlobalReplace(&rewritten, kParameters, ".*");
    RE2 expression(rewritten, RE2::Quiet);
    // A pattern that does not compile as an expression is skipped; Quiet above keeps RE2 from
    // logging it.
    if (!expression.ok() || !RE2::PartialMatch(path, expression)) continue;
    // When the method is not found here, the search goes on, since another pattern may match the
    // same path.
    for (const auto& entry : methods) {
      if (Lower(entry.first) == wanted) return true;
    }
  }
  return false;
}

// Counts methods, not paths: a path with "get" and "post" adds 2, one without methods adds 0.
size_t Swagger::APICount() const {
  size_t count = 0;
  for (const auto& entry : Paths) count += entry.second.size();
  return count;
}

Status ParseStreamToSwagger(std::istream& in, Swagger* doc) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error("read error");
  json value;
  try {
    // Parsing finishes before decoding starts, so malformed text leaves `doc` as it was.
    value = json::parse(text);
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  Decoder decoder;
  decoder.DecodeSwagger(value, doc);
  return decoder.result();
}

Status ParseURLToSwagger(const std::string& address, std::optional<Swagger>* doc) {
  // Cleared first, so a failed request does not leave an earlier document in place.
  doc->reset();
  HttpRequest request;
  request.url = address;
  // Goes to the default client and not through CachedClient, so each call downloads again.
  Result<HttpAnswer> answer = DefaultHttpClient().RoundTrip(request);
  if (!answer.ok()) return answer.error();
  // Ok does not promise a document: a 404 ends here with `doc` empty, so callers must test both.
  if (answer->status_code != 200) return Ok();
  std::istringstream in(answer->body);
  // Filled before parsing, so after a parse error `doc` holds a default Swagger and is not empty.
  doc->emplace();
  return ParseStreamToSwagger(in, &doc->value());
}

}  // namespace vtr::apispec
