/*
 * Reads suite texts into records and writes records as suite files. Reading goes from text to YAML
 * tree to TestSuite, and Parse adds the schema check over that same tree; writing encodes the
 * suite and puts the header lines in front. CheckFile joins the two by passing its own output
 * through Parse. LoadData only fetches text, from a file or a web address, and leaves the decoding
 * to its caller.
 */
#include "testing/suite_file.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "testing/case_wise_reader.h"
#include "testing/file_io.h"
#include "testing/http_fetch.h"
#include "testing/suite_codec.h"
#include "testing/suite_schema.h"
#include "util/format.h"
#include "yaml/emit.h"
#include "yaml/node.h"
#include "yaml/text.h"

namespace vtr::suite {
namespace {

Status CheckDuplicateNames(const TestSuite& suite) {
  // The views point into the names of `suite`, which outlives the set. Empty names count too, so
  // two unnamed cases are duplicates.
  std::unordered_set<std::string_view> names;
  names.reserve(suite.Items.size());
  for (const auto& item : suite.Items) {
    if (!names.insert(item.Name).second) {
      return Error(util::Sprintf("having duplicated name '%s'", item.Name));
    }
  }
  return Ok();
}

Result<TestSuite> Decode(const yaml::Document& doc) {
  // Texts travel as protobuf strings, which must be UTF-8: a suite that
  // holds other bytes cannot be served, so it is damaged like any other.
  if (int line = doc.FirstInvalidUtf8Line(); line > 0) {
    return Error(util::Sprintf(
        "yaml: line %d: text that is not valid UTF-8 (a !!binary value or an escape); suite "
        "files hold UTF-8 text only",
        line));
  }
  auto decoded = DecodeSuite(doc);
  // DecodeSuite also answers what it could decode, but here any error refuses the suite;
  // ParseTestSuiteFromText is the one that keeps the partial value.
  if (decoded.error) return *decoded.error;
  if (auto dup = CheckDuplicateNames(decoded.value); !dup.ok()) return dup.error();
  return std::move(decoded.value);
}

}  // namespace

Result<TestSuite> ParseFromData(std::string_view data) {
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return doc.error();
  return Decode(*doc);
}

Result<TestSuite> Parse(std::string_view data) {
  // An answer from ReadCaseWise is final: neither Decode nor the schema runs after it. It must
  // therefore accept only what the steps below would accept, with the same result; without an
  // answer, those steps decide and word the error.
  if (std::optional<TestSuite> read = ReadCaseWise(data)) return std::move(*read);
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return doc.error();
  auto suite = Decode(*doc);
  if (!suite.ok()) return suite;
  // A yes saves the conversion to JSON and the schema validator. A no is not yet an error: the
  // validator below has the last word and lists the violations. Each walk starts with a fresh
  // budget.
  if (QuickCheckSuiteTree(doc->root(), yaml::VisitBudget(*doc))) return suite;
  // Starts as JSON null and stays so for a text without a root node, which the schema then refuses
  // because it wants an object.
  nlohmann::json document;
  if (doc->root() != nullptr) {
    size_t budget = yaml::VisitBudget(*doc);
    auto converted = yaml::ToJson(*doc->root(), &budget);
    if (!converted.ok()) return converted.error();
    document = std::move(*converted);
  }
  if (auto valid = ValidateSuiteDocument(document); !valid.ok()) return valid.error();
  return suite;
}

Result<TestSuite> ParseTestSuiteFromFile(const std::string& path) {
  auto data = ReadFile(path);
  if (!data.ok()) return data.error();
  return ParseTestSuiteFromText(*data);
}

TestSuite ParseTestSuiteFromText(std::string_view data) {
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return TestSuite();
  return std::move(DecodeSuite(*doc).value);
}

Result<std::string> ToYaml(const TestSuite& suite) {
  auto node = EncodeSuite(suite);
  if (!node.ok()) return node.error();
  return yaml::Emit(*node);
}

namespace {

Result<std::string> FileText(const TestSuite& suite) {
  auto text = ToYaml(suite);
  if (!text.ok()) return text.error();
  std::string data;
  data.reserve(kSuiteFileHeader.size() + text->size());
  data += kSuiteFileHeader;
  data += *text;
  return data;
}

}  // namespace

Result<CheckedFile> CheckFile(const TestSuite& suite) {
  auto data = FileText(suite);
  if (!data.ok()) return data.error();
  // Reads the finished text, header included, so the check covers exactly the bytes a caller would
  // write.
  auto read_back = Parse(*data);
  if (!read_back.ok()) {
    return Error(
        util::Sprintf("suite %s would not pass the suite check, so nothing was written: %v",
                      suite.Name, read_back.error()));
  }
  return CheckedFile{std::move(*data), std::move(*read_back)};
}

Result<std::string> CheckedFileText(const TestSuite& suite) {
  auto checked = CheckFile(suite);
  if (!checked.ok()) return checked.error();
  return std::move(checked->text);
}

// Does not run the read-back check; a caller that needs it takes its text from CheckFile or
// CheckedFileText.
Status SaveTestSuiteToFile(const TestSuite& suite, const std::string& path) {
  auto data = FileText(suite);
  if (!data.ok()) return data.error();
  return WriteFileReplacing(path, *data);
}

// *exists is cleared first, so that an encoding failure is not mistaken for a file already there.
Status CreateTestSuiteFile(const TestSuite& suite, const std::string& path, bool* exists) {
  *exists = false;
  auto data = FileText(suite);
  if (!data.ok()) return data.error();
  return CreateFileExclusive(path, *data, exists);
}

namespace {

bool IsHttpAddress(const std::string& source) {
  return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

}  // namespace

Result<GatewayAnswer> GrpcCompatibleRequest(const std::string& address) {
  GatewayAnswer answer;
  // No request is sent for such an address; found stays false and LoadData goes on to a plain GET.
  if (address.find("server.Runner/ConvertTestSuite") == std::string::npos) return answer;
  auto query = http::QueryValue(address, "suite");
  if (!query.ok()) return query.error();
  if (query->empty()) return Error("suite is required");
  // The name is escaped so that it cannot change the request's other members.
  std::string name_json;
  yaml::AppendJsonString(*query, &name_json);
  std::string body = "{\"TestSuite\":" + name_json + ", \"Generator\":\"raw\"}";
  auto response = http::Post(address, "", body);
  if (!response.ok()) return response.error();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*response);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  // Without this test an array or a number would look like an object lacking "message", and the
  // wrong answer would pass as "not found".
  if (!doc.is_object()) {
    return Error(
        util::Sprintf("json: cannot unmarshal %s into an object", doc.is_array()     ? "array"
                                                                  : doc.is_string()  ? "string"
                                                                  : doc.is_number()  ? "number"
                                                                  : doc.is_boolean() ? "bool"
                                                                                     : "null"));
  }
  auto it = doc.find("message");
  // An object without "message" is no error: LoadData then fetches the same address with GET.
  if (it == doc.end()) return answer;
  answer.found = true;
  answer.data = it->is_string() ? it->get<std::string>() : util::ToText(*it);
  return answer;
}

Result<std::string> LoadData(const std::string& source) {
  if (IsHttpAddress(source)) {
    // A gateway error ends the load; the plain GET is tried only when the gateway had no answer.
    auto gateway = GrpcCompatibleRequest(source);
    if (!gateway.ok()) return gateway.error();
    if (gateway->found) return std::move(gateway->data);
    return http::Get(source);
  }
  return ReadFile(source);
}

}  // namespace vtr::suite
