// A fast reader for the plain block style that suite files are written in:
// block mappings and sequences, plain and quoted one-line scalars, literal
// blocks, empty "{}" and "[]", comments. It builds exactly the tree libyaml
// builds for such texts and gives up on anything else (flow collections,
// anchors, tags, folded or multi-line scalars, tabs, directives, several
// documents, anything malformed), which is then read by libyaml. It never
// reports errors of its own.
#ifndef VTR_YAML_BLOCK_READER_H_
#define VTR_YAML_BLOCK_READER_H_

#include <string_view>

#include "yaml/node.h"

namespace vtr::yaml::internal {

// Where an entry of "items" is written: its bytes run from its own first
// character (after any "- ") to the start of the line that ends it, or to
// the end of the text.
struct ItemPlace {
  size_t begin = 0;
  size_t end = 0;
};

// Takes the entries of the root mapping's "items" sequence as they are
// read, so that a reader of large suites never holds all their nodes.
class ItemSink {
 public:
  virtual ~ItemSink() = default;

  // `item` is an entry that is a mapping or sequence, just read, with
  // `node_count` nodes, written at `place`. Its nodes are dropped when this
  // returns, and it is no child of the sequence in the document. Answering
  // false gives up the reading.
  virtual bool Item(const Node& item, size_t node_count, const ItemPlace& place) = 0;
};

// Fills an empty `doc` from `text`; false when the text is outside the
// subset (`doc` must then be discarded). With `items`, the entries of the
// root's "items" that are collections go to it instead of the document.
bool ReadBlockSubset(std::string_view text, Document* doc, ItemSink* items = nullptr);

}  // namespace vtr::yaml::internal

#endif  // VTR_YAML_BLOCK_READER_H_
