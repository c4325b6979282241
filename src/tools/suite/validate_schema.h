// The suite schema's findings for one suite text, each with the path of the
// field it concerns, so that validate can give their lines.
#ifndef VTR_TOOLS_SUITE_VALIDATE_SCHEMA_H_
#define VTR_TOOLS_SUITE_VALIDATE_SCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/suite/validate_positions.h"

namespace vtr::suite_tool {

struct SchemaFinding {
  FieldPositions::Path path;  // the offending field (a property the schema refuses, by name)
  std::string text;           // "items.0.request: DESCRIPTION", as suite::Parse lists it
};

// Every violation of the embedded schema by the YAML text `data` (which
// the suite reader has read); empty when there is none or the text cannot
// be converted.
std::vector<SchemaFinding> SchemaFindings(std::string_view data);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_VALIDATE_SCHEMA_H_
