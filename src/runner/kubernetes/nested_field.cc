/*
 * Follows a list of names through nested JSON objects by moving a pointer, and copies the value
 * only once it is reached. Each round of NestedField looks up one name and, when HasIndex sees an
 * index, steps into the list with the number from IndexOf. A missing name or a null on the way
 * ends the walk with the result still at its defaults.
 */
#include "runner/kubernetes/nested_field.h"

#include <charconv>

#include "util/format.h"

namespace vtr::runner::kubernetes {
namespace {

// Whether `field` holds "[", one digit, "]".
bool HasIndex(const std::string& field) {
  for (size_t i = 0; i + 2 < field.size(); ++i) {
    if (field[i] == '[' && field[i + 1] >= '0' && field[i + 1] <= '9' && field[i + 2] == ']') {
      return true;
    }
  }
  return false;
}

// The number between "[" and a final "]"; 0 when it is none, -1 for a
// name with more than one "[".
int64_t IndexOf(const std::string& field) {
  size_t open = field.find('[');
  if (field.find('[', open + 1) != std::string::npos) return -1;
  std::string_view text(field);
  text.remove_prefix(open + 1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  int64_t index = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  // Text left over after the digits voids the number: "a[1]b" leaves "1]b", so the answer is 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return index;
}

}  // namespace

NestedFieldResult NestedField(const nlohmann::json& object,
                              const std::vector<std::string>& fields) {
  NestedFieldResult result;
  const nlohmann::json* current = &object;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (current->is_null()) return result;
    const std::string& field = fields[i];
    bool indexed = HasIndex(field);
    std::string name = field;
    if (indexed && field.find('[') == field.rfind('[')) name = field.substr(0, field.find('['));
    std::vector<std::string> before(fields.begin(), fields.begin() + static_cast<long>(i));
    if (!current->is_object()) {
      result.error = Error(util::Sprintf("expect %s type is map[string]interface{}", before));
      return result;
    }
    auto it = current->find(name);
    if (it == current->end()) return result;
    current = &*it;
    if (indexed && current->is_array()) {
      int64_t index = IndexOf(field);
      if (index < 0 || index >= static_cast<int64_t>(current->size())) {
        result.error = Error(util::Sprintf("invalid index: %d, field: %v", index, before));
        return result;
      }
      current = &(*current)[static_cast<size_t>(index)];
    }
  }
  // A null under the last name counts as found, because the null test runs only before a further
  // name is applied. With no names the object itself is the value.
  result.value = *current;
  result.found = true;
  return result;
}

}  // namespace vtr::runner::kubernetes
