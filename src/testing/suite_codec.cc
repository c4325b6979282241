/*
 * Converts test suites, cases and verifiers from YAML nodes to model records and back, and GraphQL
 * bodies to and from compact JSON text. Reading runs through one Decoder per call: the record
 * methods look up field names and hand each value to the scalar, list and map readers, which note
 * problems in the Decoder instead of returning them. The caller must therefore ask Result()
 * afterwards, as the Decode functions do. A visit budget, shared by pointer, limits how many nodes
 * a read may touch. Writing builds OutNode trees, leaves out most empty fields, and can fail on a
 * dynamic value or a JSON body that does not convert.
 */
#include "testing/suite_codec.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "golang/strconv.h"
#include "util/format.h"
#include "yaml/text.h"

namespace vtr::suite {
namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::OutNode;

// Decodes nodes into model records, collecting errors as it goes.
class Decoder {
 public:
  // The counter belongs to the caller and must outlive the Decoder. Body passes the same pointer
  // to a second Decoder, so trial decoding is charged too.
  explicit Decoder(size_t* budget) : budget_(budget) {}

  // Recoverable problems. Decoding goes on after one is added, so a single run can report several
  // bad fields.
  std::vector<std::string> errors;
  // A problem that ends the walk. Once it is set, pair callbacks return false and Sequence stops.
  std::optional<Error> fatal;

  // A fatal error hides the collected ones. Otherwise they are joined under one heading, each on
  // its own indented line, in the order they were found.
  std::optional<Error> Result() const {
    if (fatal) return fatal;
    if (errors.empty()) return std::nullopt;
    std::string message = "yaml: unmarshal errors:";
    for (const auto& e : errors) message += "\n  " + e;
    return Error(message);
  }

  // Charges one node to the budget. Aliases let a short document stand for a huge tree, so the
  // work is counted per visit, not per node in the text. With a budget of 3, a list of three
  // strings spends one unit on the list and one on each of the first two items; the third item
  // finds 0 and sets the fatal error.
  bool Visit() {
    if (*budget_ == 0) {
      if (!fatal) fatal = Error("yaml: document contains excessive aliasing");
      return false;
    }
    --*budget_;
    return true;
  }

  // The result is false in every case, so readers can report and fail in one return statement.
  // Scalars are quoted in the message: up to 10 bytes in full, longer ones as their first 7 bytes
  // and dots, so "abcdefghijkl" shows as `abcdefg...`. Lists and mappings show no value.
  bool Mismatch(const Node& n, std::string_view type) {
    std::string value;
    if (n.kind == NodeKind::kScalar) {
      const std::string text(n.value);
      value = text.size() > 10 ? " `" + text.substr(0, 7) + "...`" : " `" + text + "`";
    }
    errors.push_back(
        util::Sprintf("line %d: cannot unmarshal %s%s into %s", n.line, n.ShortTag(), value, type));
    return false;
  }

  // Takes the scalar's own text without converting it, so an unquoted 1.0 stays "1.0" and does not
  // become "1". Null gives an empty string and counts as success.
  bool String(const Node& n, std::string* out) {
    if (!Visit()) return false;
    if (n.kind != NodeKind::kScalar) return Mismatch(n, "string");
    if (n.IsNull()) {
      out->clear();
      return true;
    }
    if (n.tag != yaml::ScalarTag::kResolve && n.tag != yaml::ScalarTag::kStr &&
        n.tag != yaml::ScalarTag::kBinary) {
      // An explicit tag must fit its text even where text is wanted.
      if (auto fits = yaml::Resolve(n); !fits.ok()) {
        if (!fatal) fatal = fits.error();
        return false;
      }
    }
    // Text tagged as binary is stored decoded. Bad base64 is a recoverable error and leaves *out
    // as it was.
    if (n.tag == yaml::ScalarTag::kBinary) {
      auto decoded = yaml::DecodeBase64(n.value);
      if (!decoded.ok()) {
        errors.push_back(util::Sprintf("line %d: %s", n.line, decoded.error().message()));
        return false;
      }
      *out = std::move(*decoded);
      return true;
    }
    *out = n.value;
    return true;
  }

  // Null reads as 0. A scalar that cannot be resolved at all is fatal, while one that resolves to
  // another kind is a recoverable mismatch.
  bool Int(const Node& n, int64_t* out) {
    if (!Visit()) return false;
    if (n.kind != NodeKind::kScalar) return Mismatch(n, "int");
    auto s = yaml::Resolve(n);
    if (!s.ok()) {
      if (!fatal) fatal = s.error();
      return false;
    }
    switch (s->kind) {
      case yaml::Scalar::Kind::kNull: *out = 0; return true;
      case yaml::Scalar::Kind::kInt: *out = s->integer; return true;
      case yaml::Scalar::Kind::kFloat:
        // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
        // it is one more than int64_t can hold, and casting an out-of-range double is undefined.
        // NaN fails both comparisons and ends as a mismatch. Fractions are cut toward zero: 3.7
        // gives 3, -3.7 gives -3.
        if (s->floating >= -9223372036854775808.0 && s->floating < 9223372036854775808.0) {
          *out = static_cast<int64_t>(s->floating);
          return true;
        }
        return Mismatch(n, "int");
      default: return Mismatch(n, "int");
    }
  }

  // Null reads as false. Besides real booleans, the exact spellings listed below are accepted;
  // another mix of case, such as "yEs", is a mismatch.
  bool Bool(const Node& n, bool* out) {
    if (!Visit()) return false;
    if (n.kind != NodeKind::kScalar) return Mismatch(n, "bool");
    auto s = yaml::Resolve(n);
    if (!s.ok()) {
      if (!fatal) fatal = s.error();
      return false;
    }
    if (s->kind == yaml::Scalar::Kind::kNull) {
      *out = false;
      return true;
    }
    if (s->kind == yaml::Scalar::Kind::kBool) {
      *out = s->boolean;
      return true;
    }
    if (s->kind == yaml::Scalar::Kind::kString) {
      // YAML 1.1 spellings, accepted where a boolean is expected.
      static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
      static constexpr std::string_view kFalse[] = {"n",  "N",   "no",  "No",
                                                    "NO", "off", "Off", "OFF"};
      for (auto w : kTrue) {
        // The comma expression stores the flag and then returns success. In the second loop the
        // stored flag is false while the returned value is still true.
        if (n.value == w) return *out = true, true;
      }
      for (auto w : kFalse) {
        if (n.value == w) return *out = false, true;
      }
    }
    return Mismatch(n, "bool");
  }

  // A bad item is reported and dropped while the rest are kept, so [a, [x], b] gives "a" and "b"
  // plus one error. A null item stays as an empty string. The result is still true in both cases,
  // so it does not show that every item was read.
  bool Strings(const Node& n, std::vector<std::string>* out) {
    if (!Visit()) return false;
    if (n.IsNull()) {
      out->clear();
      return true;
    }
    if (n.kind != NodeKind::kSequence) return Mismatch(n, "[]string");
    out->clear();
    out->reserve(n.children.size());
    for (const Node* item : n.children) {
      std::string s;
      if (String(*item, &s)) out->push_back(std::move(s));
    }
    return true;
  }

  // Reports repeated keys of a mapping; such a mapping is not decoded.
  bool HasDuplicateKeys(const Node& n) {
    // Children alternate key and value, so keys sit at the even indexes and both loops below step
    // by 2.
    const auto& c = n.children;
    const size_t pairs = c.size() / 2;
    size_t before = errors.size();
    auto report = [&](const Node& first, const Node& again) {
      errors.push_back(util::Sprintf("line %d: mapping key %s already defined at line %d",
                                     again.line, golang::Quote(again.value), first.line));
    };
    // Small mappings compare every pair of keys, which needs no allocation; larger ones use a hash
    // table to avoid quadratic time. Both compare scalar text alone, so 1 and "1" count as the
    // same key. Three equal keys give three reports in this branch: first-second, first-third and
    // second-third.
    if (pairs <= 16) {
      for (size_t i = 0; i < c.size(); i += 2) {
        for (size_t j = i + 2; j < c.size(); j += 2) {
          if (c[i]->kind == c[j]->kind && c[i]->kind == NodeKind::kScalar &&
              c[i]->value == c[j]->value) {
            report(*c[i], *c[j]);
          }
        }
      }
    } else {
      std::unordered_map<std::string_view, const Node*> seen;
      seen.reserve(pairs);
      for (size_t i = 0; i < c.size(); i += 2) {
        if (c[i]->kind != NodeKind::kScalar) continue;
        // The table keeps the first node for each text, so later repeats are all reported against
        // the line of the first one.
        auto [it, inserted] = seen.emplace(c[i]->value, c[i]);
        if (!inserted) report(*it->second, *c[i]);
      }
    }
    return errors.size() != before;
  }

  // Decodes a mapping into a record: `field(key, value)` for every pair.
  template <typename F>
  bool Struct(const Node& n, std::string_view type, F&& field) {
    // A true result means only that the node was null or a mapping without repeated keys. Errors
    // inside fields do not change it, so a caller that needs a flawless record must look at errors
    // and fatal as well. Null leaves the record as the caller prepared it, and repeated keys are
    // caught before any field is assigned.
    if (!Visit()) return false;
    if (n.IsNull()) return true;
    if (n.kind != NodeKind::kMapping) return Mismatch(n, type);
    if (HasDuplicateKeys(n)) return false;
    yaml::ForEachPair(n, [&](const Node& k, const Node& v) {
      Pair(k, v, field);
      return !fatal;
    });
    return true;
  }

  // Plain scalar keys are passed as a view to save a copy, with a null key as the empty name.
  // Binary keys go through String so that they match by their decoded text. Any other key is
  // reported there, and its value is skipped.
  template <typename F>
  void Pair(const Node& k, const Node& v, F& field) {
    if (k.kind == NodeKind::kScalar && k.tag != yaml::ScalarTag::kBinary) {
      if (!Visit()) return;
      field(k.IsNull() ? std::string_view() : std::string_view(k.value), v);
      return;
    }
    std::string key;
    if (String(k, &key)) field(key, v);
  }

  // Map form of the reader above. A pair is kept only if both its key and its value read as text;
  // a number such as 5 is kept as "5". One failed pair does not stop the others.
  bool Strings(const Node& n, StringMap* out, std::string_view type = "map[string]string") {
    if (!Visit()) return false;
    if (n.IsNull()) {
      out->clear();
      return true;
    }
    if (n.kind != NodeKind::kMapping) return Mismatch(n, type);
    if (HasDuplicateKeys(n)) return false;
    out->clear();
    yaml::ForEachPair(n, [&](const Node& k, const Node& v) {
      std::string key, value;
      if (String(k, &key) && String(v, &value))
        out->emplace_hint(out->end(), std::move(key), std::move(value));
      return !fatal;
    });
    return true;
  }

  // Reads a map of dynamic values, keeping their YAML types. The budget pointer goes into ToJson
  // so that nested content draws on the same allowance. A value that fails to convert is fatal,
  // whereas a bad key merely skips its pair.
  template <typename Map>
  bool Values(const Node& n, Map* out) {
    if (!Visit()) return false;
    if (n.IsNull()) {
      out->clear();
      return true;
    }
    if (n.kind != NodeKind::kMapping) return Mismatch(n, "map[string]interface {}");
    if (HasDuplicateKeys(n)) return false;
    out->clear();
    yaml::ForEachPair(n, [&](const Node& k, const Node& v) {
      std::string key;
      if (!String(k, &key)) return !fatal;
      auto value = yaml::ToJson(v, budget_);
      if (!value.ok()) {
        if (!fatal) fatal = value.error();
        return false;
      }
      (*out)[std::move(key)] = std::move(*value);
      return true;
    });
    return !fatal;
  }

  bool GraphQL(const Node& n, GraphQLRequestBody* out) {
    return Struct(n, "suite.GraphQLRequestBody", [&](std::string_view key, const Node& v) {
      if (key == "query") {
        String(v, &out->Query);
      } else if (key == "operationName") {
        String(v, &out->OperationName);
      } else if (key == "variables") {
        if (v.IsNull()) {
          out->Variables.reset();
        } else {
          // The map is created before reading so that an empty mapping stays distinct from null:
          // GraphQLBodyJson writes {} for the first and null for the second.
          out->Variables.emplace();
          Strings(v, &*out->Variables);
        }
      }
    });
  }

  // Tries the GraphQL form and falls back to text. A plain string fails the trial as a non-mapping
  // and is then read by String. A mapping with none of the known keys passes and becomes
  // {"query":"","operationName":"","variables":null}. A mapping with a bad field, such as a list
  // for "query", fails both ways and is reported as not being a string.
  bool Body(const Node& n, RequestBody* out) {
    if (n.IsNull()) {
      *out = RequestBody();
      return true;
    }
    // A structured body first; any failure there makes it a text body.
    Decoder attempt(budget_);
    // The trial has its own error list, so its complaints vanish when the text form is used
    // instead.
    GraphQLRequestBody graphql;
    const bool structured =
        attempt.GraphQL(n, &graphql) && attempt.errors.empty() && !attempt.fatal;
    // Running out of budget must not be mistaken for "not structured", so it is carried over to
    // this Decoder. It is recognised by a word in the message that Visit sets; changing that
    // wording means changing this test too.
    if (attempt.fatal && attempt.fatal->message().find("aliasing") != std::string::npos) {
      fatal = attempt.fatal;
      return false;
    }
    if (structured) {
      out->Value = GraphQLBodyJson(graphql);
      out->isJson = true;
      return true;
    }
    out->isJson = false;
    return String(n, &out->Value);
  }

  // An empty mapping gives a present Job without items, while null gives an absent one. The method
  // name hides the record type inside this class, so the type is spelled suite::Job; the same
  // holds for Request and Response.
  bool Job(const Node& n, std::optional<suite::Job>* out) {
    if (n.IsNull()) {
      out->reset();
      return true;
    }
    out->emplace();
    return Struct(n, "suite.Job", [&](std::string_view key, const Node& v) {
      if (key == "items") Strings(v, &(*out)->Items);
    });
  }

  // Reader results are ignored on purpose here and in the other record methods, because failures
  // are already noted in the Decoder. Unknown keys match no branch and are skipped without an
  // error.
  bool Request(const Node& n, suite::Request* r) {
    return Struct(n, "suite.Request", [&](std::string_view key, const Node& v) {
      if (key == "api") {
        String(v, &r->API);
      } else if (key == "method") {
        String(v, &r->Method);
      } else if (key == "query") {
        Values(v, &r->Query);
      } else if (key == "header") {
        Strings(v, &r->Header);
      } else if (key == "cookie") {
        Strings(v, &r->Cookie);
      } else if (key == "form") {
        Strings(v, &r->Form);
      } else if (key == "body") {
        Body(v, &r->Body);
      } else if (key == "bodyFromFile") {
        String(v, &r->BodyFromFile);
      }
    });
  }

  bool Response(const Node& n, suite::Response* r) {
    return Struct(n, "suite.Response", [&](std::string_view key, const Node& v) {
      if (key == "statusCode") {
        Int(v, &r->StatusCode);
      } else if (key == "body") {
        String(v, &r->Body);
      } else if (key == "header") {
        Strings(v, &r->Header);
      } else if (key == "bodyFieldsExpect") {
        Values(v, &r->BodyFieldsExpect);
      } else if (key == "verify") {
        Strings(v, &r->Verify);
      } else if (key == "conditionalVerify") {
        // A null entry becomes an empty ConditionalVerify, since Struct accepts null. An entry of
        // another wrong shape is reported and left out.
        Sequence(v, "[]suite.ConditionalVerify", &r->ConditionalVerify,
                 [&](const Node& item, suite::ConditionalVerify* cv) {
                   return Struct(item, "suite.ConditionalVerify",
                                 [&](std::string_view k, const Node& x) {
                                   if (k == "condition") {
                                     Strings(x, &cv->Condition);
                                   } else if (k == "verify") {
                                     Strings(x, &cv->Verify);
                                   }
                                 });
                 });
      } else if (key == "schema") {
        String(v, &r->Schema);
      }
    });
  }

  // Each item starts from a fresh T, so no field carries over from the item before. An item is
  // dropped when the item function returns false; one with errors in single fields is still kept.
  template <typename T, typename F>
  bool Sequence(const Node& n, std::string_view type, std::vector<T>* out, F&& item) {
    if (!Visit()) return false;
    if (n.IsNull()) {
      out->clear();
      return true;
    }
    if (n.kind != NodeKind::kSequence) return Mismatch(n, type);
    out->clear();
    out->reserve(n.children.size());
    for (const Node* child : n.children) {
      if (fatal) break;
      T value;
      if (item(*child, &value)) out->push_back(std::move(value));
    }
    return true;
  }

  bool Case(const Node& n, TestCase* c) {
    return Struct(n, "suite.TestCase", [&](std::string_view key, const Node& v) {
      if (key == "id") {
        String(v, &c->ID);
      } else if (key == "name") {
        String(v, &c->Name);
      } else if (key == "group") {
        String(v, &c->Group);
      } else if (key == "before") {
        Job(v, &c->Before);
      } else if (key == "after") {
        Job(v, &c->After);
      } else if (key == "request") {
        Request(v, &c->Request);
      } else if (key == "expect") {
        Response(v, &c->Expect);
      }
    });
  }

  bool Spec(const Node& n, APISpec* s) {
    return Struct(n, "suite.APISpec", [&](std::string_view key, const Node& v) {
      if (key == "kind") {
        String(v, &s->Kind);
      } else if (key == "url") {
        String(v, &s->URL);
      } else if (key == "rpc") {
        // Null removes the record, while any other value creates it first and then fills it, so
        // "rpc: {}" is present but empty. The "secure" key works the same way.
        if (v.IsNull()) {
          s->RPC.reset();
          return;
        }
        s->RPC.emplace();
        RPCDesc& rpc = *s->RPC;
        Struct(v, "suite.RPCDesc", [&](std::string_view k, const Node& x) {
          if (k == "import") {
            Strings(x, &rpc.ImportPath);
          } else if (k == "serverReflection") {
            Bool(x, &rpc.ServerReflection);
          } else if (k == "protofile") {
            String(x, &rpc.ProtoFile);
          } else if (k == "protoset") {
            String(x, &rpc.ProtoSet);
          } else if (k == "raw") {
            String(x, &rpc.Raw);
          }
        });
      } else if (key == "secure") {
        if (v.IsNull()) {
          s->Secure.reset();
          return;
        }
        s->Secure.emplace();
        suite::Secure& sec = *s->Secure;
        Struct(v, "suite.Secure", [&](std::string_view k, const Node& x) {
          if (k == "insecure") {
            Bool(x, &sec.Insecure);
          } else if (k == "cert") {
            String(x, &sec.CertFile);
          } else if (k == "ca") {
            String(x, &sec.CAFile);
          } else if (k == "key") {
            String(x, &sec.KeyFile);
          } else if (k == "serverName") {
            String(x, &sec.ServerName);
          }
        });
      }
    });
  }

  // The root record. Errors in one case do not stop the next from being read, but a fatal error
  // ends the whole walk.
  bool Suite(const Node& n, TestSuite* s) {
    return Struct(n, "suite.TestSuite", [&](std::string_view key, const Node& v) {
      if (key == "name") {
        String(v, &s->Name);
      } else if (key == "api") {
        String(v, &s->API);
      } else if (key == "spec") {
        Spec(v, &s->Spec);
      } else if (key == "param") {
        Strings(v, &s->Param);
      } else if (key == "items") {
        Sequence(v, "[]suite.TestCase", &s->Items,
                 [&](const Node& item, TestCase* c) { return Case(item, c); });
      }
    });
  }

  bool VerifierRecord(const Node& n, suite::Verifier* out) {
    return Struct(n, "suite.Verifier", [&](std::string_view key, const Node& v) {
      if (key == "value") {
        String(v, &out->Value);
      } else if (key == "required") {
        Bool(v, &out->Required);
      } else if (key == "max") {
        Int(v, &out->Max);
      } else if (key == "min") {
        Int(v, &out->Min);
      } else if (key == "maxLength") {
        Int(v, &out->MaxLength);
      } else if (key == "minLength") {
        Int(v, &out->MinLength);
      }
    });
  }

 private:
  // Not owned; it points at a counter in the Decode function that is running.
  size_t* budget_;
};

// ---- Encoding --------------------------------------------------------------

OutNode TextMap(const StringMap& map) {
  // The source map is in byte order, which puts "a10" before "a2", so the natural sort has to come
  // after all keys are added.
  OutNode node = OutNode::Mapping();
  for (const auto& [k, v] : map) node.Add(k, OutNode::Text(v));
  yaml::SortNaturally(&node);
  return node;
}

// Unlike TextMap this can fail, because a dynamic value may have no YAML form. The first such
// value ends the call and the partial node is discarded.
template <typename Map>
Result<OutNode> ValueMap(const Map& map) {
  OutNode node = OutNode::Mapping();
  for (const auto& [k, v] : map) {
    auto value = yaml::FromJson(v);
    if (!value.ok()) return value.error();
    node.Add(k, std::move(*value));
  }
  yaml::SortNaturally(&node);
  return node;
}

OutNode Texts(const std::vector<std::string>& items) {
  OutNode node = OutNode::Sequence();
  for (const auto& s : items) node.Push(OutNode::Text(s));
  return node;
}

// This helper and the next three write nothing for an empty or false value. Reading gives an
// absent key the same default, so nothing is lost by leaving it out.
void AddText(OutNode* node, const char* key, const std::string& value) {
  if (!value.empty()) node->Add(key, OutNode::Text(value));
}

void AddTexts(OutNode* node, const char* key, const std::vector<std::string>& value) {
  if (!value.empty()) node->Add(key, Texts(value));
}

void AddTextMap(OutNode* node, const char* key, const StringMap& value) {
  if (!value.empty()) node->Add(key, TextMap(value));
}

void AddBool(OutNode* node, const char* key, bool value) {
  if (value) node->Add(key, OutNode::Plain("true"));
}

// A present record with all defaults counts as empty, just like an absent one, so neither leaves a
// key in the output.
bool RpcEmpty(const std::optional<RPCDesc>& rpc) { return !rpc || *rpc == RPCDesc(); }
bool SecureEmpty(const std::optional<Secure>& secure) { return !secure || *secure == Secure(); }

bool JobEmpty(const std::optional<Job>& job) { return !job || job->Items.empty(); }

// A JSON body is parsed again and written as a readable mapping, so Value must hold valid JSON
// when isJson is set. All three keys are written, even when empty. Absent variables become an
// empty mapping here, where GraphQLBodyJson writes null.
Result<OutNode> EncodeBody(const RequestBody& body) {
  if (!body.isJson) return OutNode::Text(body.Value);
  auto graphql = ParseGraphQLBodyJson(body.Value);
  if (!graphql.ok()) return graphql.error();
  OutNode node = OutNode::Mapping();
  node.Add("query", OutNode::Text(graphql->Query));
  node.Add("operationName", OutNode::Text(graphql->OperationName));
  node.Add("variables", graphql->Variables ? TextMap(*graphql->Variables) : OutNode::Mapping());
  return node;
}

}  // namespace

// Record keys are not sorted, so the order of the Add calls matters; only maps supplied by the
// user go through the natural sort. An error from the query, the body or the expected fields ends
// the call without a node.
Result<OutNode> EncodeCase(const TestCase& c) {
  OutNode node = OutNode::Mapping();
  AddText(&node, "id", c.ID);
  AddText(&node, "name", c.Name);
  AddText(&node, "group", c.Group);
  if (!JobEmpty(c.Before))
    node.Add("before", [&] {
      OutNode job = OutNode::Mapping();
      AddTexts(&job, "items", c.Before->Items);
      return job;
    }());
  if (!JobEmpty(c.After))
    node.Add("after", [&] {
      OutNode job = OutNode::Mapping();
      AddTexts(&job, "items", c.After->Items);
      return job;
    }());

  const Request& r = c.Request;
  OutNode request = OutNode::Mapping();
  // Added without an emptiness check, so "request" has at least this key and is written for every
  // case, while "expect" is dropped when nothing was set.
  request.Add("api", OutNode::Text(r.API));
  AddText(&request, "method", r.Method);
  if (!r.Query.empty()) {
    auto query = ValueMap(r.Query);
    if (!query.ok()) return query.error();
    request.Add("query", std::move(*query));
  }
  AddTextMap(&request, "header", r.Header);
  AddTextMap(&request, "cookie", r.Cookie);
  AddTextMap(&request, "form", r.Form);
  // The test looks at the text and not at isJson, which keeps an empty string away from the JSON
  // parser.
  if (!r.Body.Value.empty()) {
    auto body = EncodeBody(r.Body);
    if (!body.ok()) return body.error();
    request.Add("body", std::move(*body));
  }
  AddText(&request, "bodyFromFile", r.BodyFromFile);
  node.Add("request", std::move(request));

  const Response& e = c.Expect;
  OutNode expect = OutNode::Mapping();
  // 0 means no status was given. Leaving it out makes it read back as 0, not as an explicit 200.
  if (e.StatusCode != 0) expect.Add("statusCode", OutNode::Plain(std::to_string(e.StatusCode)));
  AddText(&expect, "body", e.Body);
  AddTextMap(&expect, "header", e.Header);
  if (!e.BodyFieldsExpect.empty()) {
    auto fields = ValueMap(e.BodyFieldsExpect);
    if (!fields.ok()) return fields.error();
    expect.Add("bodyFieldsExpect", std::move(*fields));
  }
  AddTexts(&expect, "verify", e.Verify);
  if (!e.ConditionalVerify.empty()) {
    OutNode list = OutNode::Sequence();
    // An entry with both lists empty is still written, as an empty mapping, so the number and
    // order of entries survive a round trip.
    for (const auto& cv : e.ConditionalVerify) {
      OutNode item = OutNode::Mapping();
      AddTexts(&item, "condition", cv.Condition);
      AddTexts(&item, "verify", cv.Verify);
      list.Push(std::move(item));
    }
    expect.Add("conditionalVerify", std::move(list));
  }
  AddText(&expect, "schema", e.Schema);
  if (!expect.empty()) node.Add("expect", std::move(expect));
  return node;
}

namespace {

// May return an empty mapping; EncodeSuiteFields checks for that and then leaves out "spec".
OutNode EncodeSpec(const APISpec& spec) {
  OutNode node = OutNode::Mapping();
  AddText(&node, "kind", spec.Kind);
  AddText(&node, "url", spec.URL);
  if (!RpcEmpty(spec.RPC)) {
    const RPCDesc& rpc = *spec.RPC;
    OutNode r = OutNode::Mapping();
    AddTexts(&r, "import", rpc.ImportPath);
    AddBool(&r, "serverReflection", rpc.ServerReflection);
    AddText(&r, "protofile", rpc.ProtoFile);
    AddText(&r, "protoset", rpc.ProtoSet);
    AddText(&r, "raw", rpc.Raw);
    node.Add("rpc", std::move(r));
  }
  if (!SecureEmpty(spec.Secure)) {
    const Secure& sec = *spec.Secure;
    OutNode s = OutNode::Mapping();
    AddBool(&s, "insecure", sec.Insecure);
    AddText(&s, "cert", sec.CertFile);
    AddText(&s, "ca", sec.CAFile);
    AddText(&s, "key", sec.KeyFile);
    AddText(&s, "serverName", sec.ServerName);
    node.Add("secure", std::move(s));
  }
  return node;
}

// Compares byte by byte. The length check comes first so that b[i] stays in range, and the casts
// are needed because std::tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Names a value's type for error messages. Integers and floats share one name, and types not
// listed fall under "null".
const char* JsonKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace

// A document without a root gives a default suite and no error. When error is set, value may still
// hold the fields that were read, so callers must check error first.
Decoded<TestSuite> DecodeSuite(const yaml::Document& doc) {
  Decoded<TestSuite> out;
  if (doc.root() == nullptr) return out;
  size_t budget = yaml::VisitBudget(doc);
  Decoder d(&budget);
  d.Suite(*doc.root(), &out.value);
  out.error = d.Result();
  return out;
}

// The budget is passed by value, so each call spends its own copy and decoding several cases does
// not use up a common allowance.
Decoded<TestCase> DecodeCase(const yaml::Node& node, size_t budget) {
  Decoded<TestCase> out;
  Decoder d(&budget);
  d.Case(node, &out.value);
  out.error = d.Result();
  return out;
}

Decoded<Verifier> DecodeVerifier(const yaml::Document& doc) {
  Decoded<Verifier> out;
  if (doc.root() == nullptr) return out;
  size_t budget = yaml::VisitBudget(doc);
  Decoder d(&budget);
  d.VerifierRecord(*doc.root(), &out.value);
  out.error = d.Result();
  return out;
}

// Everything except the cases. It returns a plain node because none of these fields can fail to
// encode; EncodeSuite adds the items, which can.
yaml::OutNode EncodeSuiteFields(const TestSuite& suite) {
  OutNode node = OutNode::Mapping();
  AddText(&node, "name", suite.Name);
  AddText(&node, "api", suite.API);
  OutNode spec = EncodeSpec(suite.Spec);
  if (!spec.empty()) node.Add("spec", std::move(spec));
  AddTextMap(&node, "param", suite.Param);
  return node;
}

Result<OutNode> EncodeSuite(const TestSuite& suite) {
  OutNode node = EncodeSuiteFields(suite);
  if (!suite.Items.empty()) {
    OutNode items = OutNode::Sequence();
    for (const auto& c : suite.Items) {
      // One case that cannot be encoded fails the whole suite, so a shortened suite is not
      // returned as if it were complete.
      auto encoded = EncodeCase(c);
      if (!encoded.ok()) return encoded.error();
      items.Push(std::move(*encoded));
    }
    node.Add("items", std::move(items));
  }
  return node;
}

// Builds the text by hand to fix the key order as query, operationName, variables; a default
// nlohmann::json object would put operationName first. A body with query "{a}" and nothing else
// gives {"query":"{a}","operationName":"","variables":null}. Variables come out in ascending key
// order.
std::string GraphQLBodyJson(const GraphQLRequestBody& body) {
  std::string out = "{\"query\":";
  yaml::AppendJsonString(body.Query, &out);
  out += ",\"operationName\":";
  yaml::AppendJsonString(body.OperationName, &out);
  out += ",\"variables\":";
  if (!body.Variables) {
    out += "null";
  } else {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : *body.Variables) {
      if (!first) out.push_back(',');
      first = false;
      yaml::AppendJsonString(k, &out);
      out.push_back(':');
      yaml::AppendJsonString(v, &out);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// Accepts keys in any letter case and ignores unknown ones. The text "null" gives an empty body,
// while broken JSON, a non-object or a wrongly typed field gives an Error; parser exceptions do
// not leave this function.
Result<GraphQLRequestBody> ParseGraphQLBodyJson(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  GraphQLRequestBody body;
  if (doc.is_null()) return body;
  if (!doc.is_object()) {
    return Error(
        util::Sprintf("json: cannot unmarshal %s into suite.GraphQLRequestBody", JsonKind(doc)));
  }
  // For variables {"a":5} the message reads "json: cannot unmarshal number into field
  // GraphQLRequestBody.variables of type string".
  auto field_error = [](const char* field, const nlohmann::json& v, const char* type) {
    return Error(
        util::Sprintf("json: cannot unmarshal %s into field GraphQLRequestBody.%s of type %s",
                      JsonKind(v), field, type));
  };
  // Object keys are visited in ascending byte order, so if both "QUERY" and "query" hold text, the
  // lowercase one is assigned last and wins.
  for (const auto& [key, value] : doc.items()) {
    if (EqualsIgnoringCase(key, "query") || EqualsIgnoringCase(key, "operationName")) {
      const bool is_query = EqualsIgnoringCase(key, "query");
      const char* field = is_query ? "query" : "operationName";
      // A null keeps whatever the field already holds, whereas null variables below clear a map
      // set by an earlier spelling of the key.
      if (value.is_null()) continue;
      if (!value.is_string()) return field_error(field, value, "string");
      (is_query ? body.Query : body.OperationName) = value.get<std::string>();
    } else if (EqualsIgnoringCase(key, "variables")) {
      if (value.is_null()) {
        body.Variables.reset();
        continue;
      }
      if (!value.is_object()) return field_error("variables", value, "map[string]string");
      StringMap vars;
      for (const auto& [k, v] : value.items()) {
        if (v.is_null()) {
          // Indexing alone creates the entry, so {"a":null} keeps "a" with an empty string instead
          // of dropping it.
          vars[k];
          continue;
        }
        if (!v.is_string()) return field_error("variables", v, "string");
        vars[k] = v.get<std::string>();
      }
      // Assigned only after every entry has passed the type check. An empty object still makes the
      // map present, so it is written back as {} and not as null.
      body.Variables = std::move(vars);
    }
  }
  return body;
}

}  // namespace vtr::suite
