// The YAML writer of the suite file format.
//
// A document is built as a tree of OutNodes and written in block style with
// four-space indentation, the layout the host tool writes:
// mapping levels indent to the next multiple of four, a sequence item's
// content starts two columns after its "- ", text that would read back as
// something else is quoted, multi-line text is a literal block, empty
// collections are "{}" and "[]". Lines are never folded.
#ifndef VTR_TESTING_YAML_EMIT_H_
#define VTR_TESTING_YAML_EMIT_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vtr::suite::yaml {

struct OutNode {
  enum class Kind : unsigned char { kScalar, kMapping, kSequence };
  Kind kind = Kind::kScalar;
  bool is_text = false;  // a text scalar: quoted where a plain one would not read as text
  std::string text;
  std::vector<std::string> keys;  // mapping keys, in writing order
  std::vector<OutNode> values;    // mapping values (parallel to keys) or sequence items

  static OutNode Text(std::string text);
  static OutNode Plain(std::string text);  // numbers, booleans, null: written as they are
  static OutNode Mapping();
  static OutNode Sequence();

  void Add(std::string key, OutNode value);
  void Push(OutNode item);
  bool empty() const { return values.empty(); }
};

// The mapping's entries reordered by the natural order of their keys.
void SortNaturally(OutNode* mapping);

// A dynamic value as a node: maps in natural key order, numbers as the
// host tool writes them ("1e+06", ".inf", "100" for 100.0). Values
// nested deeper than kMaxDepth (yaml_node.h) are refused.
Result<OutNode> FromJson(const nlohmann::json& value);

// The document text, ending with a line break.
std::string Emit(const OutNode& root);

}  // namespace vtr::suite::yaml

#endif  // VTR_TESTING_YAML_EMIT_H_
