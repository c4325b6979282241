// Changes of a suite file made in its text: the bytes of what a change
// changes are rewritten, in the file's own indentation, quoting and line
// endings, and every other byte is kept (comments, blank lines, key order,
// flow style, anchors, a missing final newline).
//
// The editor works on the YAML forms of the records (suite_codec.h): a case
// is replaced field by field (a changed scalar: its value alone), added
// after the last case, or removed with the comment lines directly above it;
// the suite's own fields are changed the same way. What it cannot do in
// place it refuses with a reason, and the caller writes the whole file.
// It does not check its result: the caller reads it back.
#ifndef VTR_TESTING_SUITE_TEXT_EDIT_H_
#define VTR_TESTING_SUITE_TEXT_EDIT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/emit.h"
#include "yaml/spans.h"

namespace vtr::suite {

class SuiteTextEditor {
 public:
  // Opens `text`, whose items list holds `case_count` cases (as the text
  // decodes); the cases `changing` are those a change will touch.
  SuiteTextEditor(std::string_view text, size_t case_count, const std::vector<size_t>& changing);

  // Each records one change; false (see reason()) when it cannot be made
  // in place, and then nothing of it is recorded. `before` is the YAML form
  // of what the file holds, `after` of what it must hold.
  bool ReplaceCase(size_t index, const yaml::OutNode& before, const yaml::OutNode& after);
  bool AppendCase(yaml::OutNode added);
  bool RemoveCase(size_t index);
  // The suite's own fields (both without "items", which stays as it is).
  bool UpdateFields(const yaml::OutNode& before, const yaml::OutNode& after);

  // The edited text; none (see reason()) when the edits conflict.
  std::optional<std::string> Text();

  // Why the last refusal was made, for the log.
  const std::string& reason() const { return reason_; }

 private:
  struct Edit {
    size_t begin, end;
    std::string text;
  };
  using Node = yaml::SpanNode;

  bool Refuse(std::string reason);
  const Node& N(uint32_t i) const { return tree_.node(i); }
  uint32_t Key(const Node& mapping, size_t pair) const { return mapping.children[2 * pair]; }
  uint32_t Value(const Node& mapping, size_t pair) const { return mapping.children[2 * pair + 1]; }
  size_t Pairs(const Node& mapping) const { return mapping.children.size() / 2; }
  size_t Column(size_t pos) const { return pos - lines_.Start(pos); }
  // The pair of `mapping` whose key is `key`; -1 when none, -2 when the
  // key appears twice.
  long FindKey(const Node& mapping, std::string_view key) const;
  // The colon after a key, or npos.
  size_t Colon(const Node& key) const;
  // Where a pair's text ends (its value, or its colon for an empty value).
  size_t PairEnd(const Node& mapping, size_t pair) const;
  // The dash of entry `i` of a block sequence, or npos.
  size_t Dash(const Node& sequence, size_t i) const;

  void Detect();
  std::string Native(std::string text) const;  // line breaks as the file writes them
  void Record(size_t begin, size_t end, std::string text);

  bool EditNode(uint32_t node, const yaml::OutNode* before, const yaml::OutNode& after,
                bool in_flow);
  bool EditMapping(uint32_t mapping, const yaml::OutNode* before, const yaml::OutNode& after,
                   bool in_flow);
  bool ReplaceScalar(const Node& node, const yaml::OutNode& after, bool in_flow);
  bool ReplaceValue(const Node& mapping, size_t pair, const yaml::OutNode& after, bool in_flow);
  bool ReplaceEntry(const Node& sequence, size_t i, const yaml::OutNode& after);
  bool DeleteEntry(const Node& mapping, size_t pair);
  bool InsertEntry(const Node& mapping, const std::string& key, const yaml::OutNode& value,
                   long after_pair);
  bool ItemsUsable();
  bool AppendTo(const Node& items, const yaml::OutNode& added);

  std::string_view text_;
  yaml::Lines lines_;
  yaml::SpanTree tree_;
  bool open_ = false;
  bool crlf_ = false;
  yaml::Layout layout_;
  long items_pair_ = -1;  // the root's "items" pair
  std::vector<Edit> edits_;
  std::string reason_;
};

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_TEXT_EDIT_H_
