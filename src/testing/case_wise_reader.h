// Reading a large suite text without holding its whole YAML tree beside the
// model: for texts in the plain block style (yaml_block_reader.h), each case
// of "items" is decoded and checked as soon as its lines are read, and its
// nodes are dropped then.
//
// It answers only for a suite that passes every check of Parse (decoding,
// UTF-8, unique case names, the schema's quick check); for anything else it
// answers nothing, and the usual reading, which words the errors, decides.
// What it answers is what Parse answers for the same text.
//
// Thread-safe; nothing is kept.
#ifndef VTR_TESTING_CASE_WISE_READER_H_
#define VTR_TESTING_CASE_WISE_READER_H_

#include <optional>
#include <string_view>

#include "testing/model.h"

namespace vtr::suite {

std::optional<TestSuite> ReadCaseWise(std::string_view text);

}  // namespace vtr::suite

#endif  // VTR_TESTING_CASE_WISE_READER_H_
