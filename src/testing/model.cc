/*
 * Answers lookups on test cases and on a map with JSON values, without changing either. GetValue
 * answers a string directly and sends an object through GetVerifier, which turns it into YAML text
 * and decodes that.
 */
#include "testing/model.h"

#include <algorithm>

#include "testing/suite_codec.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace vtr::suite {

// An empty list means no filter, so every case is in scope.
bool TestCase::InScope(const std::vector<std::string>& names) const {
  return names.empty() || std::find(names.begin(), names.end(), Name) != names.end();
}

std::vector<std::string> SortedKeysStringMap::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  for (const auto& [k, v] : *this) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A missing key, a number and an object that does not decode all give empty text, so a caller
// cannot tell them from a stored empty string.
std::string SortedKeysStringMap::GetValue(const std::string& key) const {
  auto it = find(key);
  if (it == end()) return std::string();
  if (it->second.is_string()) return it->second.get<std::string>();
  if (it->second.is_object()) {
    auto verifier = GetVerifier(key);
    return verifier ? verifier->Value : std::string();
  }
  return std::string();
}

std::optional<Verifier> SortedKeysStringMap::GetVerifier(const std::string& key) const {
  auto it = find(key);
  if (it == end() || !it->second.is_object()) return std::nullopt;
  // The mapping is read the way a suite file would be: written as YAML and
  // read back into the record.
  auto node = yaml::FromJson(it->second);
  if (!node.ok()) return std::nullopt;
  std::string text = yaml::Emit(*node);
  auto doc = yaml::ParseDocument(text);
  if (!doc.ok()) return std::nullopt;
  auto decoded = DecodeVerifier(*doc);
  if (decoded.error) return std::nullopt;
  return decoded.value;
}

}  // namespace vtr::suite
