/*
 * Works on the validator's output as plain text: one function recognises, by how a description
 * begins, findings that merely repeat a nested failure, and the other flattens a context into a
 * dotted path. Neither keeps any state.
 */
#include "testing/schema_findings.h"

#include <string_view>

namespace vtr::suite {

bool IsPropagatedFinding(const std::string& description) {
  static constexpr std::string_view kPrefixes[] = {
      "Failed to validate against schema associated with property name",
      "Failed to validate against schema associated with pattern",
      "Failed to validate item #",
      "Failed to validate against additional properties schema",
      "Failed to validate against additional items schema",
      "Failed to validate against child schema",
      "Failed to validate against dependent schema",
  };
  for (auto prefix : kPrefixes) {
    if (description.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string FindingPath(const std::vector<std::string>& context) {
  std::string path;
  for (const auto& part : context) {
    if (part == "<root>") continue;
    std::string name = part;
    // Brackets come off before quotes, so ["name"] loses both layers and [0] just one. The size
    // check keeps a lone bracket or quote from counting as both ends.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    if (!path.empty()) path.push_back('.');
    path += name;
  }
  return path.empty() ? "(root)" : path;
}

}  // namespace vtr::suite
