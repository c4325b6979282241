// The YAML writer of the suite file format.
//
// A document is built as a tree of OutNodes and written in block style with
// four-space indentation, the layout the host tool writes:
// mapping levels indent to the next multiple of four, a sequence item's
// content starts two columns after its "- ", text that would read back as
// something else is quoted, multi-line text is a literal block, empty
// collections are "{}" and "[]". Lines are never folded.
#ifndef VTR_YAML_EMIT_H_
#define VTR_YAML_EMIT_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::yaml {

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
// nested deeper than kMaxDepth (yaml/node.h) are refused.
Result<OutNode> FromJson(const nlohmann::json& value);

bool operator==(const OutNode& a, const OutNode& b);

// The document text, ending with a line break.
std::string Emit(const OutNode& root);

// How the levels of a document are indented. The default is the writer's
// own layout; the others follow what a file written by hand uses.
struct Layout {
  int mapping_step = 4;   // a mapping's keys, from its parent key
  int sequence_step = 4;  // a sequence's dashes, from its parent key (0: not indented)
  int item_step = 2;      // an entry's content, from its dash (at least 2)
  // Levels go to the next multiple of mapping_step (the writer's own
  // layout) instead of their parent's column plus the step.
  bool aligned = true;
};

// The lines of a non-empty mapping or sequence whose keys or dashes stand
// at column `indent`, each line indented and ended with a line break.
std::string EmitLines(const OutNode& node, int indent, const Layout& layout);

// The same for one entry of a mapping, and for one entry of a sequence
// whose dash stands at column `indent`.
std::string EmitEntryLines(const std::string& key, const OutNode& value, int indent,
                           const Layout& layout);
std::string EmitItemLines(const OutNode& item, int indent, const Layout& layout);

// What follows a key at column `indent`: ": value", or ":" and the lines of
// a block collection or literal text below it; ends with a line break.
std::string EmitAfterKey(const OutNode& value, int indent, const Layout& layout);

// Which quotes a rewritten scalar should keep where they can hold it.
enum class Quotes { kAny, kSingle, kDouble };

// A scalar (or an empty collection) written on one line as the writer
// would write it, in block context or inside a flow collection; none when
// only a literal block can hold the text.
std::optional<std::string> EmitOneLine(const OutNode& scalar, bool in_flow, Quotes prefer);

}  // namespace vtr::yaml

#endif  // VTR_YAML_EMIT_H_
