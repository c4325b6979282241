// The JSON Schema (draft-07) every suite read with Parse is checked against.
//
// The schema is embedded in the library and compiled once per process; the
// compiled form is immutable and shared by all threads.
#ifndef VTR_TESTING_SUITE_SCHEMA_H_
#define VTR_TESTING_SUITE_SCHEMA_H_

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/error.h"

namespace vtr::yaml {
struct Node;
}

namespace vtr::suite {

// The schema document's text.
std::string_view SuiteSchemaText();

// Validates a suite document (the JSON form of a suite file). A document
// that violates the schema fails with every violation listed as
// "[path: description path: description]", paths such as items.0.request
// and "(root)" for the top level.
Status ValidateSuiteDocument(const nlohmann::json& document);

// Whether a YAML tree certainly converts to JSON and satisfies the schema:
// a quick walk that decides exactly as ValidateSuiteDocument does for a
// valid document. When it answers false, the document has to be converted
// and validated to learn why (it may still be valid). `root` may be null.
bool QuickCheckSuiteTree(const yaml::Node* root, size_t budget);

// The same for one entry of a suite's "items".
bool QuickCheckSuiteItem(const yaml::Node& item, size_t budget);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_SCHEMA_H_
