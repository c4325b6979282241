// Turning a JSON Schema validator's findings into the listed form
// "[path: description path: description]" used by suite files and by
// response schemas alike.
#ifndef VTR_TESTING_SCHEMA_FINDINGS_H_
#define VTR_TESTING_SCHEMA_FINDINGS_H_

#include <string>
#include <vector>

namespace vtr::suite {

// Whether a finding only says that a nested value failed; the nested
// finding is listed itself, so this one is left out.
bool IsPropagatedFinding(const std::string& description);

// The validator's context ("<root>", "[items]", "[0]", "[\"name\"]") as a
// field path ("items.0.name"); "(root)" for the top level.
std::string FindingPath(const std::vector<std::string>& context);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SCHEMA_FINDINGS_H_
