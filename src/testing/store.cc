/*
 * Converts a Store to and from a flat map of text keys. Reading treats a missing key like an empty
 * value, which is why writing can leave out empty texts and false flags.
 */
#include "testing/store.h"

namespace vtr::suite {
namespace {

constexpr std::string_view kPropertyPrefix = "pro.";

std::string Lookup(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

Store MapToStore(const std::map<std::string, std::string>& values) {
  Store store;
  store.Name = Lookup(values, "name");
  store.Owner = Lookup(values, "owner");
  store.Description = Lookup(values, "description");
  store.URL = Lookup(values, "url");
  store.Username = Lookup(values, "username");
  store.Password = Lookup(values, "password");
  store.ReadOnly = Lookup(values, "readonly") == "true";
  store.Disabled = Lookup(values, "disabled") == "true";
  store.Kind.Name = Lookup(values, "kind");
  store.Kind.URL = Lookup(values, "kind.url");
  for (const auto& [key, value] : values) {
    // For a key shorter than the prefix, compare uses what is there and reports a difference.
    // "pro.color" becomes the property "color".
    if (key.compare(0, kPropertyPrefix.size(), kPropertyPrefix) == 0) {
      store.Properties[key.substr(kPropertyPrefix.size())] = value;
    }
  }
  return store;
}

std::map<std::string, std::string> Store::ToMap() const {
  std::map<std::string, std::string> out;
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  put("name", Name);
  put("owner", Owner);
  put("description", Description);
  put("url", URL);
  put("username", Username);
  put("password", Password);
  if (ReadOnly) out["readonly"] = "true";
  if (Disabled) out["disabled"] = "true";
  put("kind", Kind.Name);
  put("kind.url", Kind.URL);
  // Properties are written even when empty, since an empty property is still an entry of the map.
  // The prefix keeps a property called "name" apart from the store's own name.
  for (const auto& [key, value] : Properties) out[std::string(kPropertyPrefix) + key] = value;
  return out;
}

}  // namespace vtr::suite
