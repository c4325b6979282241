/*
 * Keeps template functions in a hash map by name and spells parameter types as Go does. Adding an
 * entry replaces one of the same name. A lookup tries the map's own entries and then goes down the
 * chain of fallbacks, so an entry hides those of its name further down.
 */
#include "gotmpl/function.h"

#include <algorithm>

namespace vtr::gotmpl {

std::string_view ParamTypeName(ParamType type) {
  switch (type) {
    case ParamType::kValue: return "reflect.Value";
    case ParamType::kAny: return "interface {}";
    case ParamType::kString: return "string";
    case ParamType::kInt: return "int";
    case ParamType::kInt64: return "int64";
    case ParamType::kUint32: return "uint32";
    case ParamType::kFloat64: return "float64";
    case ParamType::kBool: return "bool";
    case ParamType::kSliceAny: return "[]interface {}";
    case ParamType::kMapAny: return "map[string]interface {}";
    case ParamType::kStringSlice: return "[]string";
    case ParamType::kTime: return "time.Time";
    case ParamType::kCertificate: return "sprig.certificate";
  }
  return "interface {}";
}

void FuncMap::Add(Function fn) {
  // The name is copied before fn is moved: arguments are evaluated in no fixed order, so reading
  // fn.name within the call could find it emptied.
  std::string name = fn.name;
  by_name_.insert_or_assign(std::move(name), std::make_shared<const Function>(std::move(fn)));
}

void FuncMap::AddAll(const FuncMap& other) {
  for (const auto& [name, fn] : other.by_name_) by_name_.insert_or_assign(name, fn);
}

const Function* FuncMap::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it != by_name_.end()) return it->second.get();
  return fallback_ ? fallback_->Find(name) : nullptr;
}

std::vector<std::string> FuncMap::Names() const {
  std::vector<std::string> names = fallback_ ? fallback_->Names() : std::vector<std::string>();
  names.reserve(names.size() + by_name_.size());
  for (const auto& [name, fn] : by_name_) names.push_back(name);
  // unique drops only adjacent equals, so the sort must come first; a name held here and in the
  // fallback then counts once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace vtr::gotmpl
