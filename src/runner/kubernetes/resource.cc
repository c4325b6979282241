/*
 * Fetches one Kubernetes resource, or a list of them, and answers questions about it.
 * MakeResourceValidator reads the kind description and the environment, builds the address and
 * makes a single GET; the validator it returns keeps the decoded object and any error. Count,
 * Exist and ExpectField then work on that stored copy without asking the cluster again, so a later
 * change there needs a new validator. Numbers are turned into doubles on decoding, which the
 * comparison in ExpectField builds on.
 */
#include "runner/kubernetes/resource.h"

#include <cstdlib>

#include "net/client_options.h"
#include "net/transport.h"
#include "runner/kubernetes/nested_field.h"
#include "util/format.h"
#include "util/log.h"
#include "util/writer.h"

namespace vtr::runner::kubernetes {
namespace {

using nlohmann::json;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// One path segment: everything but unreserved characters percent-escaped,
// and "." and ".." escaped whole so they cannot climb the path.
std::string Segment(const std::string& value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Dots are escaped only when they make up the whole value: ".." becomes "%2E%2E", while "v1.2"
  // stays as it is. A slash is escaped everywhere, so "a/b" stays one segment, "a%2Fb".
  bool dots = value == "." || value == "..";
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && !dots);
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Decodes a JSON object with every number as a double.
Result<json> DecodeObject(const std::string& body) {
  json::parser_callback_t floats = [](int, json::parse_event_t event, json& parsed) {
    // Rewrites each integer as it is parsed, at any depth. Integers beyond 2^53 may lose their
    // last digits.
    if (event == json::parse_event_t::value && parsed.is_number() && !parsed.is_number_float()) {
      parsed = parsed.get<double>();
    }
    return true;
  };
  json value = json::parse(body, floats, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error("cannot decode the response: not valid JSON");
  if (!value.is_object()) return Error("cannot decode the response: not a JSON object");
  return value;
}

// Three outcomes: data without error for a 200, neither for any other status, and an error alone
// when sending or decoding failed.
struct Fetched {
  std::optional<json> data;
  Status error;
};

// Made on first use (also when the first uses come from several threads at
// once) and kept for the process's life.
net::Transport& ClusterTransport() {
  // The object is never deleted, so no destructor runs at exit while another thread may still be
  // sending.
  static net::Transport* transport = new net::Transport(net::Transport::Connections::kShared);
  return *transport;
}

Fetched Fetch(const std::string& address, const std::string& token) {
  net::Request request{.url = address, .header = {{"Authorization", "Bearer " + token}}};
  Result<net::Answer> response = ClusterTransport().Send(request, net::kKubernetesOptions);
  if (!response.ok()) return {std::nullopt, net::RequestFailed("GET", address, response.error())};
  // A resource that is not there is no error: a 404 leaves the data empty, and Exist then answers
  // false without logging.
  if (response->status_code != 200) return {std::nullopt, Ok()};
  Result<json> decoded = DecodeObject(response->body);
  if (!decoded.ok()) return {std::nullopt, decoded.error()};
  return {std::move(*decoded), Ok()};
}

// A text-valued member of a kind mapping: absent gives `fallback`.
Status TextMember(const json& mapping, const char* key, const char* fallback, std::string* out) {
  auto it = mapping.find(key);
  if (it == mapping.end()) {
    *out = fallback;
    return Ok();
  }
  if (!it->is_string()) {
    return Error(util::Sprintf("the %q of the kind description should be a string", key));
  }
  *out = it->get<std::string>();
  return Ok();
}

// Progress for the person watching; a closed standard output leaves the
// check's own result to tell.
void Print(const std::string& text) { (void)util::StdoutWriter().Write(text); }

}  // namespace

std::string ResourceAddress(const std::string& server, const std::string& group,
                            const std::string& version, const std::string& ns,
                            const std::string& kind, const std::string& name) {
  std::string address = util::Sprintf("%s/api/%s/%s/namespaces/%s/%s/%s", server, Segment(group),
                                      Segment(version), Segment(ns), Segment(kind), Segment(name));
  // An empty group leaves "/api//v1/", which becomes "/api/v1/". This has to come before the test
  // below, which would not find "api/v1" in the uncollapsed text. With group "apps" the address
  // holds "/api/apps/v1/", the test finds no "api/v1", and the path becomes "/apis/apps/v1/".
  address = ReplaceAll(address, "api//", "api/");
  if (address.find("api/v1") == std::string::npos) address = ReplaceAll(address, "api/", "apis/");
  return address;
}

int64_t DefaultResourceValidator::Count() const {
  // Without data a null value is searched, which finds nothing. The answer -1 tells "no list" from
  // an empty list, which gives 0.
  NestedFieldResult items = NestedField(data_ ? *data_ : json(), {"items"});
  if (!items.found || !items.error.ok() || !items.value.is_array()) return -1;
  return static_cast<int64_t>(items.value.size());
}

bool DefaultResourceValidator::Exist() const {
  if (!error_.ok()) {
    util::Logln(error_.error());
    return false;
  }
  // An empty object counts as not existing.
  return data_ && data_->is_object() && !data_->empty();
}

bool DefaultResourceValidator::ExpectCount(int64_t count) const { return Count() == count; }

bool DefaultResourceValidator::ExpectField(const json& expected,
                                           const std::vector<std::string>& fields) const {
  NestedFieldResult found = NestedField(data_ ? *data_ : json(), fields);
  if (!found.found || !found.error.ok()) {
    std::string why = found.error.ok() ? "<nil>" : found.error.error().message();
    Print(util::Sprintf("cannot find '%v',error: %s\n", fields, why));
    return false;
  }
  // Stored numbers are doubles, so an expected 3 has to be compared as 3.0. Other pairs are
  // compared by their text form.
  bool equal = expected.is_number() && found.value.is_number()
                   ? expected.get<double>() == found.value.get<double>()
                   : util::ToText(expected) == util::ToText(found.value);
  if (!equal) Print(util::Sprintf("expect: '%v', actual: '%v'\n", expected, found.value));
  return equal;
}

ValidatorResult MakeResourceValidator(const std::vector<json>& args) {
  // The order is kind, namespace, name; further arguments are not read here.
  if (args.size() < 3) return {nullptr, Error("there are three params at least")};
  std::string kind, version = "v1", group;
  const json& description = args[0];
  // A plain string names the kind and leaves version "v1" and no group. A description that is
  // neither string nor object leaves `kind` empty and so ends in "kind is required".
  if (description.is_string()) {
    kind = description.get<std::string>();
  } else if (description.is_object()) {
    for (auto [key, fallback, out] :
         {std::tuple{"kind", "", &kind}, std::tuple{"version", "v1", &version},
          std::tuple{"group", "", &group}}) {
      if (Status st = TextMember(description, key, fallback, out); !st.ok()) return {nullptr, st};
    }
  }
  if (kind.empty()) return {nullptr, Error("kind is required")};
  // Replaces any group the description gave, so a plain "deployments" is looked up under
  // apis/apps/v1.
  if (kind == "daemonsets" || kind == "deployments" || kind == "statefulsets") group = "apps";

  // Read on each call, so a changed server or token applies from the next validator on.
  std::string server = Env("KUBERNETES_SERVER");
  std::string token = Env("KUBERNETES_TOKEN");
  if (server.empty() || token.empty()) {
    return {nullptr, Error("KUBERNETES_SERVER and KUBERNETES_TOKEN are required")};
  }
  if (!args[1].is_string()) return {nullptr, Error("the namespace should be a string")};
  if (!args[2].is_string()) return {nullptr, Error("the name should be a string")};

  Fetched fetched = Fetch(ResourceAddress(server, group, version, args[1].get<std::string>(), kind,
                                          args[2].get<std::string>()),
                          token);
  auto validator =
      std::make_shared<DefaultResourceValidator>(std::move(fetched.data), fetched.error);
  // After a failed fetch the caller gets both a validator and the error. The earlier returns give
  // a null validator, so the pointer needs a check before use.
  return {validator, fetched.error};
}

ValidatorResult MakePodValidator(const std::vector<std::string>& args) {
  // {"default", "web"} becomes {"pods", "default", "web"}. With fewer than two arguments the count
  // check in MakeResourceValidator answers the error.
  std::vector<json> all{json("pods")};
  for (const auto& a : args) all.emplace_back(a);
  return MakeResourceValidator(all);
}

}  // namespace vtr::runner::kubernetes
