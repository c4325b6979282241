// The YAML form of the suite model: decoding a node tree into the records
// and encoding the records into a tree for the writer.
//
// Decoding follows the host tool's rules: keys the model lacks are
// ignored at every level; a value of the wrong kind is an error that is
// collected while the rest is still decoded; a mapping with a repeated key
// is an error and is not decoded; a null value leaves a field empty.
#ifndef VTR_TESTING_SUITE_CODEC_H_
#define VTR_TESTING_SUITE_CODEC_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "testing/model.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace vtr::suite {

// A decoded record and the decoding error, if any; the record holds what
// could be decoded either way.
template <typename T>
struct Decoded {
  T value;
  std::optional<Error> error;
};

// Decodes a document (nullptr: an empty stream, an empty suite).
Decoded<TestSuite> DecodeSuite(const yaml::Document& doc);

// Decodes one case of a suite's "items", as DecodeSuite does, within
// `budget` node visits.
Decoded<TestCase> DecodeCase(const yaml::Node& node, size_t budget);

// Decodes a document into a Verifier.
Decoded<Verifier> DecodeVerifier(const yaml::Document& doc);

// The suite as a YAML node tree: fields in declared order, empty ones
// omitted, maps in natural key order. Fails when a structured request body
// does not hold valid JSON.
Result<yaml::OutNode> EncodeSuite(const TestSuite& suite);

// The YAML form of one case, as EncodeSuite writes it among the items.
Result<yaml::OutNode> EncodeCase(const TestCase& test_case);

// The suite's own fields (name, api, spec, param), without its cases.
yaml::OutNode EncodeSuiteFields(const TestSuite& suite);

// The compact JSON text of a structured body: "query", "operationName",
// "variables" (null when absent, keys in ascending order).
std::string GraphQLBodyJson(const GraphQLRequestBody& body);

// Reads the JSON text of a structured body.
Result<GraphQLRequestBody> ParseGraphQLBodyJson(const std::string& text);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_CODEC_H_
