/*
 * Checks a JSON body against a JSON Schema with valijson, while RE2 does the matching for patterns
 * and date and time formats. Both texts are parsed and limited in depth first, since the later
 * steps recurse. The schema is then rewritten in place so that those checks sit under private
 * keywords, and two builders registered with the parser turn each such keyword into a
 * RegexConstraint. Builders and parser report a bad schema by throwing; the entry point turns that
 * into an error Status.
 */
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/constraint_builder.hpp>
#include <valijson/constraints/concrete_constraints.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "runner/verify/json_decode.h"
#include "runner/verify/verify.h"
#include "testing/schema_findings.h"
#include "util/format.h"

namespace vtr::runner::verify {
namespace {

// The validator recurses along schema and document together; deeper
// documents and schemas are refused before it runs.
constexpr int kMaxSchemaDepth = 200;

// Counts a scalar or an empty container as one level, so {"a": [1]} has depth 3. The walk uses its
// own stack instead of recursion, because it has to survive the very documents that are too deep
// for the validator.
int Depth(const nlohmann::json& value) {
  struct Level {
    const nlohmann::json* value;
    int depth;
  };
  std::vector<Level> pending{{&value, 1}};
  int deepest = 0;
  while (!pending.empty()) {
    Level level = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level.depth);
    if (level.value->is_structured()) {
      for (const auto& child : *level.value) pending.push_back({&child, level.depth + 1});
    }
  }
  return deepest;
}

// `what` names the text in the depth error. Exactly 200 levels pass and 201 are refused;
// RewriteSchema relies on this bound for its own recursion.
Result<nlohmann::json> Read(std::string_view text, const char* what) {
  Result<nlohmann::json> value = DecodeJson(text, Numbers::kAsWritten);
  if (!value.ok()) return value;
  if (Depth(*value) > kMaxSchemaDepth) {
    return Error(util::Sprintf("the %s nests deeper than %d levels", what, kMaxSchemaDepth));
  }
  return value;
}

// --- Regular expressions ---------------------------------------------------
//
// The validator's own pattern and format checks use std::regex, whose
// matcher recurses once per character of the text and crashes on long
// texts. "pattern" and the formats date, time and date-time are therefore
// moved to keywords of our own, checked with RE2 (the syntax the host tool's
// patterns are written in), before the schema is read.

constexpr char kPatternKeyword[] = "vtr:pattern";
constexpr char kFormatKeyword[] = "vtr:format";

// Member names longer than this are refused when the schema has
// patternProperties, which the validator still matches with std::regex.
constexpr size_t kMaxPatternMemberName = 8192;

bool IsString(const valijson::adapters::Adapter& target) { return target.isString(); }

// A constraint of our own: `check` decides for string values.
class RegexConstraint : public valijson::constraints::PolyConstraint {
 public:
  // The compiled expression is shared, so copies of the constraint do not compile it again.
  RegexConstraint(std::shared_ptr<const re2::RE2> re, std::string kind)
      : re_(std::move(re)), kind_(std::move(kind)) {}

  // Values that are not strings pass, as JSON Schema applies pattern and format to strings alone.
  // `results` may be null, in which case just the verdict counts.
  bool validate(const valijson::adapters::Adapter& target, const std::vector<std::string>& context,
                valijson::ValidationResults* results) const override {
    if (!IsString(target)) return true;
    const std::string text = target.asString();
    if (kind_.empty()) {
      // A pattern may match anywhere in the text, so "b" accepts "abc"; the formats below must
      // match the whole text.
      if (re2::RE2::PartialMatch(text, *re_)) return true;
      if (results)
        results->pushError(context, "Failed to match regex specified by 'pattern' constraint.");
      return false;
    }
    std::string month, day;
    // Month and day are filled from the first two groups of the date and date-time expressions, so
    // no group may be added before them. In the time expression the first groups are hour and
    // minute, hence the separate call. The groups match two digits each, so stoi cannot throw.
    bool ok = kind_ == "time" ? re2::RE2::FullMatch(text, *re_)
                              : re2::RE2::FullMatch(text, *re_, &month, &day);
    if (ok && kind_ != "time") ok = DayInMonth(std::stoi(month), std::stoi(day));
    if (!ok && results) results->pushError(context, "String should be a valid " + kind_);
    return ok;
  }

 private:
  static bool DayInMonth(int month, int day) {
    if (month == 2) return day >= 0 && day <= 29;
    // Up to July the even months are the short ones, from August the odd ones. April gives true ==
    // true and so 30; August gives false == true and so 31.
    int limit = (month <= 7) == (month % 2 == 0) ? 30 : 31;
    return day >= 0 && day <= limit;
  }

  // The library clones a constraint into memory it allocates by sizeOf(), so both overrides must
  // name this concrete class. A derived class with more fields would need its own pair.
  Constraint* cloneInto(void* memory) const override { return new (memory) RegexConstraint(*this); }
  size_t sizeOf() const override { return sizeof(RegexConstraint); }

  std::shared_ptr<const re2::RE2> re_;
  std::string kind_;  // empty for "pattern", else the format
};

// Throws on an invalid expression. RE2's own logging is off because the exception already carries
// the error text.
std::shared_ptr<const re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) {
    throw std::runtime_error(util::Sprintf("invalid pattern %q: %s", pattern, re->error()));
  }
  return re;
}

class PatternBuilder : public valijson::ConstraintBuilder {
 public:
  valijson::constraints::Constraint* make(const valijson::adapters::Adapter& value) const override {
    if (!value.isString()) throw std::runtime_error("pattern must be a string");
    return new RegexConstraint(Compile(value.asString()), "");
  }
};

class FormatBuilder : public valijson::ConstraintBuilder {
 public:
  valijson::constraints::Constraint* make(const valijson::adapters::Adapter& value) const override {
    // Compiled once, on first use, and never destroyed; each constraint holds a shared reference.
    static const auto* date = new std::shared_ptr<const re2::RE2>(
        Compile(R"([0-9]+-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01]))"));
    static const auto* time = new std::shared_ptr<const re2::RE2>(Compile(
        R"(([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60)(\.[0-9]+)?(([Zz])|([\+|\-]([01][0-9]|2[0-3]):[0-5][0-9])))"));
    static const auto* date_time = new std::shared_ptr<const re2::RE2>(Compile(
        R"([0-9]+-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])[Tt]([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60)(\.[0-9]+)?(([Zz])|([\+|\-]([01][0-9]|2[0-3]):[0-5][0-9])))"));
    const std::string format = value.asString();
    if (format == "date") return new RegexConstraint(*date, "date");
    if (format == "time") return new RegexConstraint(*time, "time");
    // RewriteSchema moves just three format names under this keyword, so what is neither date nor
    // time is taken as date-time.
    return new RegexConstraint(*date_time, "date-time");
  }
};

// Moves "pattern" and the regular-expression formats of every subschema to
// our keywords; answers whether some subschema has patternProperties.
bool RewriteSchema(nlohmann::json* schema);

// The keys of such a map are names chosen by the schema's writer, not keywords. A property called
// "pattern" is therefore left in place, and only the schema below it is rewritten.
void RewriteSchemaMap(nlohmann::json* map, bool* pattern_properties) {
  if (!map->is_object()) return;
  for (auto& [name, sub] : map->items()) *pattern_properties |= RewriteSchema(&sub);
}

// Descends by keyword, so plain data under "enum", "const" or "default" is not touched even if it
// has a member named "pattern". Booleans and lists of names, which some keywords allow in place of
// a schema, are not objects and return false unchanged.
bool RewriteSchema(nlohmann::json* schema) {
  if (!schema->is_object()) return false;
  bool pattern_properties = false;
  nlohmann::json& s = *schema;
  for (auto it = s.begin(); it != s.end(); ++it) {
    const std::string& key = it.key();
    nlohmann::json& value = it.value();
    if (key == "properties" || key == "definitions" || key == "$defs") {
      RewriteSchemaMap(&value, &pattern_properties);
    } else if (key == "patternProperties") {
      pattern_properties = true;
      RewriteSchemaMap(&value, &pattern_properties);
    } else if (key == "dependencies") {
      RewriteSchemaMap(&value, &pattern_properties);
    } else if (key == "items" || key == "allOf" || key == "anyOf" || key == "oneOf") {
      if (value.is_array()) {
        // The |= operator evaluates its right side even when the flag is already true. A
        // short-circuiting || would leave the remaining subschemas unrewritten.
        for (auto& sub : value) pattern_properties |= RewriteSchema(&sub);
      } else {
        pattern_properties |= RewriteSchema(&value);
      }
    } else if (key == "additionalItems" || key == "additionalProperties" || key == "contains" ||
               key == "propertyNames" || key == "if" || key == "then" || key == "else" ||
               key == "not") {
      pattern_properties |= RewriteSchema(&value);
    }
  }
  // Done after the loop, since adding and erasing members during it would disturb the iteration. A
  // value that is not a string keeps its original keyword and is left to the library, as are other
  // formats.
  if (auto p = s.find("pattern"); p != s.end() && p->is_string()) {
    s[kPatternKeyword] = std::move(*p);
    s.erase("pattern");
  }
  if (auto f = s.find("format");
      f != s.end() && f->is_string() && (*f == "date" || *f == "time" || *f == "date-time")) {
    s[kFormatKeyword] = std::move(*f);
    s.erase("format");
  }
  return pattern_properties;
}

// The length of the longest member name of `value`.
size_t LongestMemberName(const nlohmann::json& value) {
  size_t longest = 0;
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        longest = std::max(longest, it.key().size());
        pending.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) pending.push_back(&e);
    }
  }
  return longest;
}

// Looks for the draft's name anywhere in "$schema"; a missing, non-text or unknown value means
// draft 7.
valijson::SchemaParser::Version DraftOf(const nlohmann::json& schema) {
  if (schema.is_object()) {
    auto it = schema.find("$schema");
    if (it != schema.end() && it->is_string()) {
      const std::string& uri = it->get_ref<const std::string&>();
      if (uri.find("draft-03") != std::string::npos) return valijson::SchemaParser::kDraft3;
      if (uri.find("draft-04") != std::string::npos) return valijson::SchemaParser::kDraft4;
    }
  }
  return valijson::SchemaParser::kDraft7;
}

}  // namespace

Status JsonSchemaValidation(std::string_view schema_text, std::string_view body) {
  // Returns before the body is read, so without a schema a body that is not JSON passes too.
  if (schema_text.empty()) return Ok();
  Result<nlohmann::json> schema_doc = Read(schema_text, "schema");
  if (!schema_doc.ok()) return schema_doc.error();
  Result<nlohmann::json> document = Read(body, "body");
  if (!document.ok()) return document.error();
  nlohmann::json& schema_json = *schema_doc;
  const valijson::SchemaParser::Version draft = DraftOf(schema_json);
  // The rewrite has to be the left operand: it must run for each schema, while the name check
  // matters only when it answers true.
  if (RewriteSchema(&schema_json) && LongestMemberName(*document) > kMaxPatternMemberName) {
    return Error(
        util::Sprintf("the body has a member name longer than %d bytes", kMaxPatternMemberName));
  }
  try {
    valijson::Schema schema;
    valijson::SchemaParser parser(draft);
    // The parser owns and deletes its builders.
    parser.addConstraintBuilder(kPatternKeyword, new PatternBuilder());
    parser.addConstraintBuilder(kFormatKeyword, new FormatBuilder());
    valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_json);
    parser.populateSchema(schema_adapter, schema);

    // Strong types mean no conversion between kinds: the text "1" does not count as a number.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::adapters::NlohmannJsonAdapter target(*document);
    valijson::ValidationResults results;
    if (validator.validate(schema, target, &results)) return Ok();
    std::vector<std::string> findings;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      // Skipped findings do not change the verdict; the call fails even if the list ends up empty.
      if (suite::IsPropagatedFinding(error.description)) continue;
      findings.push_back(suite::FindingPath(error.context) + ": " + error.description);
    }
    return Error(util::Sprintf("JSON schema validation failed: %v", findings));
  } catch (const std::exception& e) {
    // A pattern that RE2 rejects ends up here too: "(" gives "failed to read the JSON schema:
    // invalid pattern \"(\": ..." with RE2's reason.
    return Error(util::Sprintf("failed to read the JSON schema: %s", e.what()));
  }
}

}  // namespace vtr::runner::verify
