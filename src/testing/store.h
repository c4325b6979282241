// The store descriptor of a call: which store the call is about, its
// repository address, credentials and free-form properties. It travels in
// the call metadata as text keys; MapToStore reads those keys.
#ifndef VTR_TESTING_STORE_H_
#define VTR_TESTING_STORE_H_

#include <map>
#include <string>

namespace vtr::suite {

struct StoreKind {
  std::string Name;
  std::string URL;
  bool Enabled = false;  // never filled from metadata
  bool operator==(const StoreKind&) const = default;
};

struct Store {
  std::string Name;
  std::string Owner;
  StoreKind Kind;
  std::string Description;
  std::string URL;
  std::string Username;
  std::string Password;
  bool ReadOnly = false;
  bool Disabled = false;
  std::map<std::string, std::string> Properties;

  // The metadata keys that MapToStore reads back into an equal Store.
  std::map<std::string, std::string> ToMap() const;

  bool operator==(const Store&) const = default;
};

// Reads a Store from metadata keys: "name", "owner", "description", "url",
// "username", "password" copied; "readonly" and "disabled" true exactly for
// "true"; "kind" and "kind.url" into Kind; every key "pro.X" a property X.
// Other keys are ignored. Never fails.
Store MapToStore(const std::map<std::string, std::string>& values);

}  // namespace vtr::suite

#endif  // VTR_TESTING_STORE_H_
