/*
 * Converts the suite records to and from JSON. The to_json and from_json overloads sit in the
 * records' own namespace, where nlohmann::json finds them by argument type, so converting a suite
 * reaches its cases, requests and bodies by itself. Writers go through small helpers that omit
 * empty values; readers go through Member, which treats a missing key and null alike. Type errors
 * travel as exceptions up to SuiteFromJson and CaseFromJson, which turn them into a Result.
 */
#include "testing/model_json.h"

#include <nlohmann/json.hpp>

namespace vtr::suite {
namespace {

using json = nlohmann::json;

// Writers: a key is left out when its value is empty.
void Text(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void Flag(json& j, const char* key, bool v) {
  // False is left out and a fresh record starts as false, so the flag survives a round trip.
  if (v) j[key] = true;
}
void Texts(json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}
void TextMap(json& j, const char* key, const StringMap& v) {
  if (!v.empty()) j[key] = v;
}
template <typename T>
void Optional(json& j, const char* key, const std::optional<T>& v) {
  // Tests presence, not content: a present but empty Job is written as {} and read back as
  // present.
  if (v) j[key] = *v;
}

// Readers: a missing key or null leaves the field empty.
const json* Member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  // Points into j, so it is valid only while j lives and is unchanged.
  return &*it;
}
template <typename T>
void Read(const json& j, const char* key, T& out) {
  // Without a value, out is left untouched, not cleared; missing keys give defaults only when the
  // caller starts from a fresh record. A value of the wrong type throws from get_to.
  if (const json* v = Member(j, key)) v->get_to(out);
}
template <typename T>
void ReadOptional(const json& j, const char* key, std::optional<T>& out) {
  if (const json* v = Member(j, key)) {
    // Starts from a new value, so nothing of an earlier one shows through where keys are missing.
    out.emplace();
    v->get_to(*out);
  } else {
    out.reset();
  }
}
void ReadValues(const json& j, const char* key, std::map<std::string, Value>& out) {
  if (const json* v = Member(j, key)) {
    // Checked first because items() also walks arrays, using the indexes as keys: [7] would become
    // {"0": 7}.
    if (!v->is_object())
      throw json::type_error::create(302, std::string(key) + " must be an object", v);
    out.clear();
    for (const auto& [k, x] : v->items()) out[k] = x;
  }
}
void Expect(const json& j) {
  // Null passes and, since Member finds nothing in it, leaves a record at its defaults. This
  // matters for list elements: "items": [null] reads as one default TestCase.
  if (!j.is_object() && !j.is_null()) {
    throw json::type_error::create(302, std::string("an object is required, not ") + j.type_name(),
                                   &j);
  }
}

}  // namespace

void to_json(json& j, const Job& v) {
  j = json::object();
  Texts(j, "items", v.Items);
}
void from_json(const json& j, Job& v) {
  Expect(j);
  Read(j, "items", v.Items);
}

void to_json(json& j, const ConditionalVerify& v) {
  j = json::object();
  Texts(j, "condition", v.Condition);
  Texts(j, "verify", v.Verify);
}
void from_json(const json& j, ConditionalVerify& v) {
  Expect(j);
  Read(j, "condition", v.Condition);
  Read(j, "verify", v.Verify);
}

void to_json(json& j, const Verifier& v) {
  j = json::object();
  Text(j, "value", v.Value);
  Flag(j, "required", v.Required);
  // Assigned directly because the omitting helpers would not keep a limit of 0 in the output.
  j["Max"] = v.Max;
  j["Min"] = v.Min;
  j["MaxLength"] = v.MaxLength;
  j["MinLength"] = v.MinLength;
}
void from_json(const json& j, Verifier& v) {
  Expect(j);
  Read(j, "value", v.Value);
  Read(j, "required", v.Required);
  Read(j, "Max", v.Max);
  Read(j, "Min", v.Min);
  Read(j, "MaxLength", v.MaxLength);
  Read(j, "MinLength", v.MinLength);
}

// A braced pair that starts with a string makes an object, so empty text gives {"value": ""}.
void to_json(json& j, const RequestBody& v) { j = json{{"value", v.Value}}; }
void from_json(const json& j, RequestBody& v) {
  Expect(j);
  // isJson is left as the record had it, so in a fresh record a structured body comes back as
  // plain text with the flag false.
  Read(j, "value", v.Value);
}

void to_json(json& j, const GraphQLRequestBody& v) {
  j = json::object();
  j["query"] = v.Query;
  j["operationName"] = v.OperationName;
  // An absent map becomes null and an empty one {}; ReadOptional keeps the two apart when reading.
  j["variables"] = v.Variables ? json(*v.Variables) : json(nullptr);
}
void from_json(const json& j, GraphQLRequestBody& v) {
  Expect(j);
  Read(j, "query", v.Query);
  Read(j, "operationName", v.OperationName);
  ReadOptional(j, "variables", v.Variables);
}

void to_json(json& j, const Request& v) {
  j = json::object();
  // Written even when empty, unlike the method below.
  j["api"] = v.API;
  Text(j, "method", v.Method);
  if (!v.Query.empty()) {
    json query = json::object();
    // Values are copied as they are, so a mapping that describes a Verifier stays a mapping.
    for (const auto& [k, x] : v.Query) query[k] = x;
    j["query"] = std::move(query);
  }
  TextMap(j, "header", v.Header);
  TextMap(j, "cookie", v.Cookie);
  TextMap(j, "form", v.Form);
  j["body"] = v.Body;
  Text(j, "bodyFromFile", v.BodyFromFile);
}
void from_json(const json& j, Request& v) {
  Expect(j);
  Read(j, "api", v.API);
  Read(j, "method", v.Method);
  if (const json* q = Member(j, "query")) {
    if (!q->is_object()) throw json::type_error::create(302, "query must be an object", q);
    // The incoming query replaces the old entries instead of merging with them.
    v.Query.clear();
    for (const auto& [k, x] : q->items()) v.Query[k] = x;
  }
  Read(j, "header", v.Header);
  Read(j, "cookie", v.Cookie);
  Read(j, "form", v.Form);
  // Needs the object form: "body": "x" throws in Expect, while {"value": "x"} is read.
  Read(j, "body", v.Body);
  Read(j, "bodyFromFile", v.BodyFromFile);
}

void to_json(json& j, const Response& v) {
  j = json::object();
  // Zero stands for "not set"; leaving it out reads back as 0 in a fresh record.
  if (v.StatusCode != 0) j["statusCode"] = v.StatusCode;
  Text(j, "body", v.Body);
  TextMap(j, "header", v.Header);
  if (!v.BodyFieldsExpect.empty()) j["bodyFieldsExpect"] = v.BodyFieldsExpect;
  Texts(j, "verify", v.Verify);
  if (!v.ConditionalVerify.empty()) j["conditionalVerify"] = v.ConditionalVerify;
  Text(j, "schema", v.Schema);
}
void from_json(const json& j, Response& v) {
  Expect(j);
  Read(j, "statusCode", v.StatusCode);
  Read(j, "body", v.Body);
  Read(j, "header", v.Header);
  // Keeps each expected value's JSON type, so 1 and "1" stay different.
  ReadValues(j, "bodyFieldsExpect", v.BodyFieldsExpect);
  Read(j, "verify", v.Verify);
  Read(j, "conditionalVerify", v.ConditionalVerify);
  Read(j, "schema", v.Schema);
}

void to_json(json& j, const TestCase& v) {
  j = json::object();
  Text(j, "id", v.ID);
  Text(j, "name", v.Name);
  Text(j, "group", v.Group);
  Optional(j, "before", v.Before);
  Optional(j, "after", v.After);
  // Both are assigned without a test, so a default case gives
  // {"expect":{},"request":{"api":"","body":{"value":""}}}.
  j["request"] = v.Request;
  j["expect"] = v.Expect;
}
void from_json(const json& j, TestCase& v) {
  Expect(j);
  Read(j, "id", v.ID);
  Read(j, "name", v.Name);
  Read(j, "group", v.Group);
  ReadOptional(j, "before", v.Before);
  ReadOptional(j, "after", v.After);
  Read(j, "request", v.Request);
  Read(j, "expect", v.Expect);
}

void to_json(json& j, const RPCDesc& v) {
  j = json::object();
  // The key differs from the field name here, as it does for the file fields of Secure; writer and
  // reader must use the same spelling.
  Texts(j, "import", v.ImportPath);
  Flag(j, "serverReflection", v.ServerReflection);
  Text(j, "protofile", v.ProtoFile);
  Text(j, "protoset", v.ProtoSet);
  Text(j, "raw", v.Raw);
}
void from_json(const json& j, RPCDesc& v) {
  Expect(j);
  Read(j, "import", v.ImportPath);
  Read(j, "serverReflection", v.ServerReflection);
  Read(j, "protofile", v.ProtoFile);
  Read(j, "protoset", v.ProtoSet);
  Read(j, "raw", v.Raw);
}

void to_json(json& j, const Secure& v) {
  j = json::object();
  Flag(j, "insecure", v.Insecure);
  Text(j, "cert", v.CertFile);
  Text(j, "ca", v.CAFile);
  Text(j, "key", v.KeyFile);
  Text(j, "serverName", v.ServerName);
}
void from_json(const json& j, Secure& v) {
  Expect(j);
  Read(j, "insecure", v.Insecure);
  Read(j, "cert", v.CertFile);
  Read(j, "ca", v.CAFile);
  Read(j, "key", v.KeyFile);
  Read(j, "serverName", v.ServerName);
}

void to_json(json& j, const APISpec& v) {
  j = json::object();
  Text(j, "kind", v.Kind);
  Text(j, "url", v.URL);
  Optional(j, "rpc", v.RPC);
  Optional(j, "secure", v.Secure);
}
void from_json(const json& j, APISpec& v) {
  Expect(j);
  Read(j, "kind", v.Kind);
  Read(j, "url", v.URL);
  ReadOptional(j, "rpc", v.RPC);
  ReadOptional(j, "secure", v.Secure);
}

void to_json(json& j, const TestSuite& v) {
  j = json::object();
  Text(j, "name", v.Name);
  Text(j, "api", v.API);
  // Always present, so a default suite is written as {"spec":{}}.
  j["spec"] = v.Spec;
  TextMap(j, "param", v.Param);
  if (!v.Items.empty()) j["items"] = v.Items;
}
void from_json(const json& j, TestSuite& v) {
  Expect(j);
  Read(j, "name", v.Name);
  Read(j, "api", v.API);
  Read(j, "spec", v.Spec);
  Read(j, "param", v.Param);
  Read(j, "items", v.Items);
}

Result<TestSuite> SuiteFromJson(const json& j) {
  // Catches a type error from any depth of the suite; the partly filled record is dropped with it.
  // Exceptions from outside the JSON library pass through.
  try {
    TestSuite suite;
    from_json(j, suite);
    return suite;
  } catch (const json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

Result<TestCase> CaseFromJson(const json& j) {
  try {
    TestCase c;
    // For example, {"name": 5} throws because a number is not text, and the caller gets an Error
    // starting with "json: ".
    from_json(j, c);
    return c;
  } catch (const json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

}  // namespace vtr::suite
