// The suite file format: one suite per YAML text, two header comment lines
// followed by the YAML form of a TestSuite (keys as in model.h, four-space
// indentation, fields in declared order, map keys in natural order).
//
// Three ways of reading, from strictest to most lenient:
//   Parse                  YAML decoding, unique case names, the embedded
//                          JSON Schema (suite_schema.h). Used for listing.
//   ParseFromData          YAML decoding and unique case names.
//   ParseTestSuiteFromFile a file decoded without any checks; a damaged file
//                          reads as the part that could be decoded (nothing,
//                          for a text that is not YAML). Used for lookups.
//
// All functions are thread-safe and keep no state between calls (the
// compiled schema is shared and immutable).
#ifndef VTR_TESTING_SUITE_FILE_H_
#define VTR_TESTING_SUITE_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::suite {

// The first two lines of every written suite file.
inline constexpr std::string_view kSuiteFileHeader =
    "#!vetrace\n"
    "# yaml-language-server: $schema=https://example.com/vetrace/api-testing-schema.json\n";

// The full check. Errors: the YAML decoder's message, "having duplicated
// name '%s'" (checked before the schema), or the list of schema violations
// "[path: description ...]".
Result<TestSuite> Parse(std::string_view data);

// YAML decoding and the duplicate-name check, without the schema.
Result<TestSuite> ParseFromData(std::string_view data);

// Reads a file without checks. Fails only when the file cannot be read.
Result<TestSuite> ParseTestSuiteFromFile(const std::string& path);

// The same for a text already read.
TestSuite ParseTestSuiteFromText(std::string_view data);

// The YAML form of a suite, without the header lines. Fails when a
// structured request body does not hold valid JSON.
Result<std::string> ToYaml(const TestSuite& suite);

// Writes the header lines and the suite's YAML form. The file is replaced
// as a whole (see WriteFileReplacing): a failed write leaves the previous
// content. New files get rw-r--r--.
Status SaveTestSuiteToFile(const TestSuite& suite, const std::string& path);

// The file text of `suite` (header lines and YAML form), when it passes the
// full check (Parse) as it will be read back; otherwise "suite %s would not
// pass the suite check, so nothing was written: %v" with Parse's error.
// Stores check every suite they write with it, so that no change makes a
// suite disappear from listings.
Result<std::string> CheckedFileText(const TestSuite& suite);

// The same, with the suite as it reads back from its text (what Parse
// answers for it), for callers that would otherwise read the text again.
struct CheckedFile {
  std::string text;
  TestSuite read_back;
};
Result<CheckedFile> CheckFile(const TestSuite& suite);

// Like SaveTestSuiteToFile, for a file that must not exist yet: when
// something already exists at `path`, nothing is written and *exists is set.
Status CreateTestSuiteFile(const TestSuite& suite, const std::string& path, bool* exists);

// The text of a suite source: for "http://" and "https://" addresses the
// host tool's gateway (GrpcCompatibleRequest) or else a plain GET (the body
// whatever the status); otherwise the file at that path.
Result<std::string> LoadData(const std::string& source);

// What the host tool's HTTP gateway answered.
struct GatewayAnswer {
  std::string data;
  bool found = false;  // the answer held a "message" member
};

// Loads a suite through the gateway's "server.Runner/ConvertTestSuite"
// address: POSTs the "suite" query parameter with the raw generator and
// answers the "message" member of the JSON answer. An address of another
// form answers nothing and found=false. "suite is required" when the
// parameter is missing or empty.
Result<GatewayAnswer> GrpcCompatibleRequest(const std::string& address);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_FILE_H_
