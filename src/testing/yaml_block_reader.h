// A fast reader for the plain block style that suite files are written in:
// block mappings and sequences, plain and quoted one-line scalars, literal
// blocks, empty "{}" and "[]", comments. It builds exactly the tree libyaml
// builds for such texts and gives up on anything else (flow collections,
// anchors, tags, folded or multi-line scalars, tabs, directives, several
// documents, anything malformed), which is then read by libyaml. It never
// reports errors of its own.
#ifndef VTR_TESTING_YAML_BLOCK_READER_H_
#define VTR_TESTING_YAML_BLOCK_READER_H_

#include <string_view>

#include "testing/yaml_node.h"

namespace vtr::suite::yaml::internal {

// Fills an empty `doc` from `text`; false when the text is outside the
// subset (`doc` must then be discarded).
bool ReadBlockSubset(std::string_view text, Document* doc);

}  // namespace vtr::suite::yaml::internal

#endif  // VTR_TESTING_YAML_BLOCK_READER_H_
