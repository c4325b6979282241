// Where the parts of a suite file's text are: the nodes of its YAML
// document with the byte spans that libyaml's event marks give, so that a
// change can rewrite the bytes of what it changed and keep all others.
//
// The tree is recorded in full for the top-level fields and for the cases
// the caller asks about; of every other case only its span and whether it
// shares anchors is kept, so that a change of one case in a large file
// costs little memory.
#ifndef VTR_YAML_SPANS_H_
#define VTR_YAML_SPANS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::yaml {

struct SpanNode {
  enum class Kind : uint8_t { kScalar, kMapping, kSequence, kAlias };
  enum class Style : uint8_t { kPlain, kSingle, kDouble, kLiteral, kFolded, kBlock, kFlow };

  Kind kind = Kind::kScalar;
  Style style = Style::kPlain;  // scalars: their quoting; collections: block or flow
  bool anchored = false;        // carries an anchor (&name)
  bool tagged = false;          // carries an explicit tag
  bool has_merge = false;       // a mapping with a "<<" key
  bool detailed = true;         // false: its children were not recorded
  // An empty plain scalar (a value written as nothing): it has no text of
  // its own, and its marks do not say where it is.
  bool empty = false;
  // The first byte (its anchor or tag, if any) and the byte after its last
  // content (not counting comments after it, nor the blank lines a block
  // scalar's marks run on over).
  size_t start = 0;
  size_t end = 0;
  std::string text;                // scalars: the value
  std::vector<uint32_t> children;  // mappings: key, value, key, value, ...

  bool IsFlow() const { return style == Style::kFlow; }
  bool IsCollection() const { return kind == Kind::kMapping || kind == Kind::kSequence; }
};

// The spans of the first document of a text.
class SpanTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  const SpanNode& node(uint32_t i) const { return nodes_[i]; }
  // The document's root; kNone for a text without a document.
  uint32_t root() const { return root_; }

  // The value of the top-level key "items", and the pair index of that key
  // in the root mapping; kNone when absent.
  uint32_t items() const { return items_; }
  // Whether case `i` (an entry of items) holds anchors or aliases, and
  // whether they reach outside it (an alias of an anchor elsewhere, or an
  // anchor that an alias elsewhere names).
  bool ItemHasReferences(size_t i) const { return item_refs_[i] != 0; }
  bool ItemSharesAnchor(size_t i) const { return item_refs_[i] == 2; }
  // The same for the value of top-level pair `k`.
  bool FieldHasReferences(size_t k) const { return field_refs_[k] != 0; }
  bool FieldSharesAnchor(size_t k) const { return field_refs_[k] == 2; }
  // Whether anchors or aliases appear outside every case and field (on the
  // root, its keys or the items list itself).
  bool RootHasReferences() const { return root_refs_; }

 private:
  friend Result<SpanTree> ParseSpans(std::string_view, const std::function<bool(size_t)>&);
  std::vector<SpanNode> nodes_;
  uint32_t root_ = kNone;
  uint32_t items_ = kNone;
  std::vector<uint8_t> item_refs_;
  std::vector<uint8_t> field_refs_;
  bool root_refs_ = false;
};

// Reads the spans of `text`. The children of case i are recorded only when
// `detail_item(i)` is true. Fails with libyaml's problem when the text is
// not YAML.
Result<SpanTree> ParseSpans(std::string_view text, const std::function<bool(size_t)>& detail_item);

// Line helpers over a text whose lines end with "\n" or "\r\n".
struct Lines {
  std::string_view text;

  // The start of the line holding `pos` (after a byte order mark).
  size_t Start(size_t pos) const;
  // Where the line holding `pos` ends: its line break, or the end of text.
  size_t End(size_t pos) const;
  // The start of the next line (the end of text on the last line).
  size_t Next(size_t pos) const;
  // Whether the line starting at `start` holds only blanks, or a comment.
  bool Blank(size_t start) const;
  bool Comment(size_t start) const;
  // The start of the run of comment lines directly above the line starting
  // at `start` (no blank line between), or `start` itself.
  size_t CommentsAbove(size_t start) const;
  // Whether only blanks stand between the line's start and `pos`.
  bool OnlyBlanksBefore(size_t pos) const;
};

}  // namespace vtr::yaml

#endif  // VTR_YAML_SPANS_H_
