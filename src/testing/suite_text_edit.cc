/*
 * Edits a suite's YAML text in place: changes are collected as byte ranges of the original text
 * with their replacements, so untouched bytes, comments and layout included, are carried over as
 * they are. The constructor parses the text into a span tree, turns away forms it cannot edit and
 * measures the indentation. The public edits then compare the decoded form before and after, try
 * the smallest node that differs, and fall back to rewriting a whole value or entry. Offsets refer
 * to the original text throughout, so recording an edit never shifts another. Text sorts the
 * edits, checks them for overlap, splices them in and uses them up.
 */
#include "testing/suite_text_edit.h"

#include <algorithm>
#include <map>

namespace vtr::suite {
namespace {

using yaml::OutNode;
using yaml::SpanNode;

constexpr size_t npos = std::string::npos;

// Accepts a null or non-mapping node and answers null, so callers can look up a key in a "before"
// that does not exist. The pointer refers into the mapping's own values, and the first of equal
// keys wins.
const OutNode* Find(const OutNode* mapping, std::string_view key) {
  if (mapping == nullptr || mapping->kind != OutNode::Kind::kMapping) return nullptr;
  for (size_t i = 0; i < mapping->keys.size(); ++i) {
    if (mapping->keys[i] == key) return &mapping->values[i];
  }
  return nullptr;
}

// A list holding `item`, which it takes (a case may be large).
OutNode OneItem(OutNode item) {
  OutNode node = OutNode::Sequence();
  node.Push(std::move(item));
  return node;
}

// Tells whether a node has to be laid out over several lines. An empty mapping or sequence does
// not count, so it takes the one-line path together with the scalars.
bool IsBlockCollection(const OutNode& node) {
  return node.kind != OutNode::Kind::kScalar && !node.empty();
}

// Carries the quoting of the old scalar over to its replacement. Plain, literal and folded
// scalars, and nodes that are not scalars, leave the choice to the emitter.
yaml::Quotes QuotesOf(const SpanNode& node) {
  if (node.kind != SpanNode::Kind::kScalar) return yaml::Quotes::kAny;
  if (node.style == SpanNode::Style::kSingle) return yaml::Quotes::kSingle;
  if (node.style == SpanNode::Style::kDouble) return yaml::Quotes::kDouble;
  return yaml::Quotes::kAny;
}

// The most frequent of the observed values, or `otherwise`.
int MostCommon(const std::vector<int>& seen, int otherwise) {
  std::map<int, int> counts;
  for (int v : seen) ++counts[v];
  int best = otherwise, best_count = 0;
  // The map runs in ascending order and only a strictly higher count replaces the best, so a tie
  // goes to the smaller value: {4, 2, 4, 2} gives 2.
  for (const auto& [v, n] : counts) {
    if (n > best_count) {
      best = v;
      best_count = n;
    }
  }
  return best;
}

// The distance from a column to the next multiple of four beyond it. Column 0 gives 4, column 2
// gives 4 * (6 / 4) - 2 = 2, and column 4 gives 4 again, never 0.
int AlignedStep(int column) { return 4 * ((column + 4) / 4) - column; }

}  // namespace

// open_ is set only at the very end, so each early return leaves an editor whose edit methods
// answer false, with reason_ telling why.
SuiteTextEditor::SuiteTextEditor(std::string_view text, size_t case_count,
                                 const std::vector<size_t>& changing)
    : text_(text), lines_{text} {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      Refuse("its lines end with a bare carriage return");
      return;
    }
  }
  // The callback picks the cases that are about to change and the last one, index 4 of 5 for
  // instance. Detect and EditNode look only into nodes marked as detailed, so a case that will be
  // changed has to be named in `changing` for its inner parts to be edited one by one.
  auto tree = yaml::ParseSpans(text, [&](size_t i) {
    return std::find(changing.begin(), changing.end(), i) != changing.end() ||
           (case_count > 0 && i + 1 == case_count);
  });
  if (!tree.ok()) {
    Refuse("it does not read as YAML (" + tree.error().message() + ")");
    return;
  }
  tree_ = std::move(*tree);
  if (tree_.root() == yaml::SpanTree::kNone) {
    Refuse("it holds no YAML document");
    return;
  }
  const Node& root = N(tree_.root());
  if (root.kind != Node::Kind::kMapping || root.IsFlow() || root.has_merge || root.anchored ||
      root.tagged) {
    Refuse("its top level is not a plain block mapping");
    return;
  }
  // From here on items_pair_ is either the pair's position in the root or -1 when the key is
  // absent. The -2 for a repeated key ends the constructor, so later code need not handle it.
  items_pair_ = FindKey(root, "items");
  if (items_pair_ == -2) {
    Refuse("it holds the key items twice");
    return;
  }
  size_t in_file = 0;
  if (tree_.items() != yaml::SpanTree::kNone) in_file = N(tree_.items()).children.size();
  // Cases are addressed by their index in the decoded suite, and that index is used directly on
  // the sequence's children. With different counts an edit could land on another case.
  if (in_file != case_count) {
    Refuse("its cases cannot be matched to the suite it decodes to");
    return;
  }
  const size_t nl = text.find('\n');
  // The first line break decides for the whole text: in "a\r\nb" the break is at 2 and the byte at
  // 1 is a carriage return, so inserted lines get "\r\n" as well.
  crlf_ = nl != npos && nl > 0 && text[nl - 1] == '\r';
  Detect();
  open_ = true;
}

// The constant false lets callers write `return Refuse(...)`. A later reason replaces an earlier
// one.
bool SuiteTextEditor::Refuse(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

// Answers the pair's position, -1 when the key is absent and -2 when it occurs more than once.
// Keys that are not scalars are passed over. Callers that test only for a negative result treat a
// repeated key like a missing one.
long SuiteTextEditor::FindKey(const Node& mapping, std::string_view key) const {
  long found = -1;
  for (size_t p = 0; p < Pairs(mapping); ++p) {
    const Node& k = N(Key(mapping, p));
    if (k.kind != Node::Kind::kScalar || k.text != key) continue;
    if (found >= 0) return -2;
    found = static_cast<long>(p);
  }
  return found;
}

// Looks past spaces and tabs only, so a colon on a later line, or one with other text before it,
// gives npos.
size_t SuiteTextEditor::Colon(const Node& key) const {
  size_t i = key.end;
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
  return i < text_.size() && text_[i] == ':' ? i : npos;
}

// An empty value has no text of its own to end at, so the pair ends right behind its colon: for
// "name:" at offset 0 that is 5.
size_t SuiteTextEditor::PairEnd(const Node& mapping, size_t pair) const {
  const Node& key = N(Key(mapping, pair));
  const Node& value = N(Value(mapping, pair));
  if (!value.empty) return std::max(key.end, value.end);
  const size_t colon = Colon(key);
  return colon == npos ? key.end : colon + 1;
}

// Finds the "-" that introduces entry i, or npos for a flow sequence or when the place cannot be
// told. The first dash is where the sequence starts; later ones are searched upwards from the
// entry, in the column of the first.
size_t SuiteTextEditor::Dash(const Node& sequence, size_t i) const {
  if (sequence.IsFlow() || i >= sequence.children.size()) return npos;
  const size_t column = Column(sequence.start);
  if (i == 0) {
    return sequence.start < text_.size() && text_[sequence.start] == '-' ? sequence.start : npos;
  }
  const Node& entry = N(sequence.children[i]);
  const size_t previous_end = N(sequence.children[i - 1]).end;
  size_t line = lines_.Start(entry.start);
  bool own_line = lines_.OnlyBlanksBefore(entry.start);
  for (;;) {
    const size_t at = line + column;
    // The dash has to be the first thing on its line and be followed by a blank, a line break or
    // the end of the text. Otherwise the minus of "-5" or the start of "---" would pass for one.
    if (at < text_.size() && text_[at] == '-' && lines_.OnlyBlanksBefore(at) &&
        (at + 1 == text_.size() || std::string_view(" \t\r\n").find(text_[at + 1]) != npos)) {
      return at;
    }
    // The content may begin below its dash, with blank lines and comments between. own_line
    // excuses just the entry's own first line from being one of these; other text on the way up
    // ends the search, as does reaching the previous entry.
    if (!own_line && !lines_.Blank(line) && !lines_.Comment(line)) return npos;
    own_line = false;
    if (line == 0 || line <= previous_end) return npos;
    line = lines_.Start(line - 1);
  }
}

void SuiteTextEditor::Detect() {
  // How this file indents its levels, from what it holds: a nested
  // mapping's keys and a sequence's dashes below their key, an entry's
  // content after its dash.
  std::vector<int> mapping_steps, sequence_steps, item_steps;
  bool aligned = true;
  std::vector<uint32_t> pending{tree_.root()};
  while (!pending.empty()) {
    const Node& node = N(pending.back());
    pending.pop_back();
    if (!node.detailed || node.IsFlow()) continue;
    if (node.kind == Node::Kind::kMapping) {
      for (size_t p = 0; p < Pairs(node); ++p) {
        const Node& key = N(Key(node, p));
        const Node& value = N(Value(node, p));
        // Only a block collection that starts on a line of its own below its key shows an
        // indentation step. Other values are not measured but are still queued, since measurable
        // levels may lie inside them.
        if (value.kind == Node::Kind::kAlias || value.IsFlow() || !value.IsCollection() ||
            value.anchored || value.tagged || !lines_.OnlyBlanksBefore(value.start)) {
          pending.push_back(Value(node, p));
          continue;
        }
        const int key_column = static_cast<int>(Column(key.start));
        const int step = static_cast<int>(Column(value.start)) - key_column;
        if (value.kind == Node::Kind::kMapping) {
          mapping_steps.push_back(step);
          if (step != AlignedStep(key_column)) aligned = false;
        } else {
          sequence_steps.push_back(step);
          if (step != AlignedStep(key_column)) aligned = false;
        }
        pending.push_back(Value(node, p));
      }
    } else if (node.kind == Node::Kind::kSequence) {
      for (uint32_t child : node.children) pending.push_back(child);
      if (!node.children.empty()) {
        const Node& first = N(node.children.front());
        // The step counts from the dash to the content on the same line: "- name" gives 2, "-
        // name" gives 4. Content below its dash tells nothing about this and is left out.
        if (lines_.Start(first.start) == lines_.Start(node.start) && !first.anchored &&
            !first.tagged) {
          const int step = static_cast<int>(first.start - node.start);
          item_steps.push_back(step);
          if (step != 2) aligned = false;
        }
      }
    }
  }
  if (aligned) return;  // the writer's own layout (or nothing to tell)
  layout_.aligned = false;
  // The limits keep emitted text valid YAML: nested keys need at least one column more than their
  // parent, a dash may stand right under its key (0), and an entry's content needs room for the
  // dash and a space (2). Without a measured sequence, the mapping step stands in for it.
  layout_.mapping_step = std::clamp(MostCommon(mapping_steps, 2), 1, 8);
  layout_.sequence_step = std::clamp(MostCommon(sequence_steps, layout_.mapping_step), 0, 8);
  layout_.item_step = std::clamp(MostCommon(item_steps, 2), 2, 8);
}

// Turns each "\n" of freshly emitted text into "\r\n" when the file uses that. It must be applied
// once only, since a second pass would double the carriage returns.
std::string SuiteTextEditor::Native(std::string text) const {
  if (!crlf_) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Notes an edit without touching text_. Equal begin and end make an insertion, and an empty text
// makes a deletion.
void SuiteTextEditor::Record(size_t begin, size_t end, std::string text) {
  edits_.push_back(Edit{begin, end, std::move(text)});
}

// When the value does not fit on one line nothing is recorded, and the caller goes on to rewrite
// the whole value or entry.
bool SuiteTextEditor::ReplaceScalar(const Node& node, const OutNode& after, bool in_flow) {
  auto one = yaml::EmitOneLine(after, in_flow, QuotesOf(node));
  if (!one) return false;
  Record(node.start, node.end, std::move(*one));
  return true;
}

// Replaces a pair's value whatever its old shape, which makes it the fallback when EditNode
// declines. A false result means nothing was recorded. Inside flow style only a one-line form is
// possible, as a block cannot stand between brackets.
bool SuiteTextEditor::ReplaceValue(const Node& mapping, size_t pair, const OutNode& after,
                                   bool in_flow) {
  const Node& key = N(Key(mapping, pair));
  const Node& value = N(Value(mapping, pair));
  const yaml::Quotes quotes = QuotesOf(value);
  if (in_flow || mapping.IsFlow()) {
    if (value.empty || IsBlockCollection(after)) return false;
    auto one = yaml::EmitOneLine(after, true, quotes);
    if (!one) return false;
    Record(value.start, value.end, std::move(*one));
    return true;
  }
  const size_t colon = Colon(key);
  if (colon == npos) return false;
  if (!IsBlockCollection(after)) {
    auto one = yaml::EmitOneLine(after, false, quotes);
    if (one) {
      const bool same_line = lines_.Start(value.start) == lines_.Start(colon);
      const bool block_scalar =
          value.style == Node::Style::kLiteral || value.style == Node::Style::kFolded;
      // An empty value is written behind the colon, so "name:" becomes "name: x". A value on the
      // key's line is swapped byte for byte, keeping the spacing before it. A block value or one
      // on a later line is replaced from the colon on, which pulls the new value up to the key's
      // line.
      if (value.empty) {
        Record(colon + 1, colon + 1, " " + *one);
      } else if (same_line && value.kind != Node::Kind::kMapping &&
                 value.kind != Node::Kind::kSequence && !block_scalar) {
        Record(value.start, value.end, std::move(*one));
      } else if (same_line && value.IsFlow()) {
        Record(value.start, value.end, std::move(*one));
      } else {
        Record(colon + 1, value.end, " " + *one);
      }
      return true;
    }
  }
  // A block below the key (or a literal block after it).
  std::string block =
      Native(yaml::EmitAfterKey(after, static_cast<int>(Column(key.start)), layout_));
  // The region being replaced ends before its line break, which stays in the text. The block's own
  // final break is dropped so that no empty line appears.
  if (crlf_ && block.size() >= 2) {
    block.resize(block.size() - 2);
  } else if (!block.empty()) {
    block.pop_back();
  }
  const size_t region_end = value.empty ? colon + 1 : value.end;
  const size_t line_end = lines_.End(region_end);
  bool comment_after = false;
  for (size_t i = region_end; i < line_end; ++i) {
    if (text_[i] != ' ' && text_[i] != '\t') {
      comment_after = true;
      break;
    }
  }
  // For "a: x # note" turned into a mapping, the block's first line replaces ": x" and the
  // remainder is inserted at the line's end, giving "a: # note" with the nested keys below. The
  // two edits cannot overlap because region_end is never past line_end.
  if (comment_after) {
    // The comment stays on the key's line; the block goes below it.
    const size_t first_break = block.find(crlf_ ? "\r\n" : "\n");
    if (first_break == npos) return false;
    Record(colon, region_end, block.substr(0, first_break));
    Record(line_end, line_end, block.substr(first_break));
  } else {
    Record(colon, region_end, std::move(block));
  }
  return true;
}

// Outside flow style the entry is rewritten as whole lines, from the start of its dash's line to
// the line after its end, so comments inside the entry are not kept.
bool SuiteTextEditor::ReplaceEntry(const Node& sequence, size_t i, const OutNode& after) {
  const Node& entry = N(sequence.children[i]);
  if (sequence.IsFlow()) {
    if (entry.empty || IsBlockCollection(after)) return false;
    auto one = yaml::EmitOneLine(after, true, QuotesOf(entry));
    if (!one) return false;
    Record(entry.start, entry.end, std::move(*one));
    return true;
  }
  const size_t dash = Dash(sequence, i);
  if (dash == npos) return false;
  std::string lines = Native(yaml::EmitItemLines(after, static_cast<int>(Column(dash)), layout_));
  const size_t begin = lines_.Start(dash);
  // An empty entry has only its dash's line to give up.
  const size_t end = entry.empty ? lines_.Next(dash) : lines_.Next(std::max(entry.end, dash));
  Record(begin, end, std::move(lines));
  return true;
}

// A key on its own line goes together with the comments directly above it. A key behind a dash can
// go only if another key follows on a later line to take its place.
bool SuiteTextEditor::DeleteEntry(const Node& mapping, size_t pair) {
  if (mapping.IsFlow()) return false;
  const Node& key = N(Key(mapping, pair));
  if (lines_.OnlyBlanksBefore(key.start)) {
    const size_t begin = lines_.CommentsAbove(lines_.Start(key.start));
    Record(begin, lines_.Next(PairEnd(mapping, pair)), std::string());
    return true;
  }
  // The first key of an entry, on the line of its dash: the next key takes
  // its place there.
  if (pair + 1 >= Pairs(mapping)) return false;
  const Node& next = N(Key(mapping, pair + 1));
  if (!lines_.OnlyBlanksBefore(next.start)) return false;
  // For "- name: a" followed by "  id: 1", this removes "name: a", the break and the indentation,
  // leaving "- id: 1".
  Record(key.start, next.start, std::string());
  return true;
}

// Adds a pair in the column of the mapping's first key, behind pair `after_pair` or, when that is
// negative, in front of the first key. An empty mapping is declined because there is no key to
// take the column from.
bool SuiteTextEditor::InsertEntry(const Node& mapping, const std::string& key, const OutNode& value,
                                  long after_pair) {
  if (mapping.IsFlow() || Pairs(mapping) == 0) return false;
  const Node& first = N(Key(mapping, 0));
  const size_t column = Column(first.start);
  std::string lines = Native(yaml::EmitEntryLines(key, value, static_cast<int>(column), layout_));
  if (after_pair >= 0) {
    const size_t at = lines_.Next(PairEnd(mapping, static_cast<size_t>(after_pair)));
    // The last line has no break to end it, so the new lines would otherwise be glued onto it.
    if (at == text_.size() && !text_.empty() && text_.back() != '\n') {
      lines.insert(0, crlf_ ? "\r\n" : "\n");
    }
    Record(at, at, std::move(lines));
    return true;
  }
  if (lines_.OnlyBlanksBefore(first.start)) {
    const size_t at = lines_.CommentsAbove(lines_.Start(first.start));
    Record(at, at, std::move(lines));
    return true;
  }
  // Before the first key of an entry, on its dash's line.
  lines.erase(0, column);
  lines.append(column, ' ');
  Record(first.start, first.start, std::move(lines));
  return true;
}

// Makes the smallest edits that turn the node from `before` into `after`. False means it could not
// be done at this level and that no edit of the attempt is left behind, so the caller may safely
// try a coarser replacement.
bool SuiteTextEditor::EditNode(uint32_t index, const OutNode* before, const OutNode& after,
                               bool in_flow) {
  if (before != nullptr && *before == after) return true;
  const Node& node = N(index);
  // A node with an anchor may be repeated elsewhere through aliases, and an alias has its content
  // elsewhere, so neither is edited from the inside.
  if (node.kind == Node::Kind::kAlias || node.anchored || node.tagged || !node.detailed) {
    return false;
  }
  switch (after.kind) {
    case OutNode::Kind::kScalar:
      if (node.kind != Node::Kind::kScalar || node.empty || before == nullptr ||
          before->kind != OutNode::Kind::kScalar) {
        return false;
      }
      return ReplaceScalar(node, after, in_flow);
    case OutNode::Kind::kMapping:
      if (after.empty() || node.kind != Node::Kind::kMapping || node.has_merge) return false;
      return EditMapping(index, before, after, in_flow || node.IsFlow());
    case OutNode::Kind::kSequence: {
      // Entries are paired by position, which works only while the old list, the new list and the
      // text have the same length. A list that grew or shrank is left to the caller to rewrite.
      if (after.empty() || node.kind != Node::Kind::kSequence || before == nullptr ||
          before->kind != OutNode::Kind::kSequence ||
          before->values.size() != after.values.size() ||
          node.children.size() != after.values.size()) {
        return false;
      }
      const size_t mark = edits_.size();
      const bool flow = in_flow || node.IsFlow();
      for (size_t i = 0; i < after.values.size(); ++i) {
        if (EditNode(node.children[i], &before->values[i], after.values[i], flow)) continue;
        // An entry that cannot be edited inside is rewritten with its dash. In flow style the
        // whole sequence is given up instead, and the entries already edited are rolled back to
        // the mark.
        if (flow || !ReplaceEntry(node, i, after.values[i])) {
          edits_.resize(mark);
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// Removes the keys that vanished, then walks the new keys in order, editing those found and
// inserting the others. Keys already in the text keep their places even if `after` lists them in
// another order. A failure takes back everything since the mark.
bool SuiteTextEditor::EditMapping(uint32_t index, const OutNode* before, const OutNode& after,
                                  bool in_flow) {
  const Node& mapping = N(index);
  const size_t mark = edits_.size();
  auto fail = [&] {
    edits_.resize(mark);
    return false;
  };
  if (before != nullptr && before->kind == OutNode::Kind::kMapping) {
    for (const std::string& key : before->keys) {
      if (Find(&after, key) != nullptr) continue;
      const long pair = FindKey(mapping, key);
      if (pair < 0 || in_flow || !DeleteEntry(mapping, static_cast<size_t>(pair))) return fail();
    }
  }
  // The position of the last key met in the text, which is where a new key goes. With a and c in
  // the text and a, b, c wanted, b is inserted after pair 0; a new key ahead of all found ones
  // goes to the front.
  long last_found = -1;
  for (size_t i = 0; i < after.keys.size(); ++i) {
    const std::string& key = after.keys[i];
    const long pair = FindKey(mapping, key);
    if (pair == -2) return fail();
    if (pair >= 0) {
      const size_t p = static_cast<size_t>(pair);
      if (!EditNode(Value(mapping, p), Find(before, key), after.values[i], in_flow) &&
          !ReplaceValue(mapping, p, after.values[i], in_flow)) {
        return fail();
      }
      last_found = pair;
    } else if (in_flow || !InsertEntry(mapping, key, after.values[i], last_found)) {
      return fail();
    }
  }
  return true;
}

// A missing items key or one with an empty value is fine, since AppendCase can write the list
// then. An empty flow list such as [] passes for the same reason.
bool SuiteTextEditor::ItemsUsable() {
  if (tree_.RootHasReferences()) return Refuse("its top level holds anchors or aliases");
  if (items_pair_ < 0) return true;
  const Node& items = N(Value(N(tree_.root()), static_cast<size_t>(items_pair_)));
  if (items.kind == Node::Kind::kSequence && items.IsFlow() && !items.children.empty()) {
    return Refuse("its items list is in flow style");
  }
  if (items.anchored || items.tagged) return Refuse("its items list carries an anchor or a tag");
  if (items.kind == Node::Kind::kSequence || items.empty) return true;
  return Refuse("its items are not a list");
}

// Tries edits inside the case first and then rewrites the case as a whole. A case that holds
// references goes straight to the rewrite. `index` is not checked here and has to be below the
// number of cases.
bool SuiteTextEditor::ReplaceCase(size_t index, const OutNode& before, const OutNode& after) {
  if (!open_) return false;
  if (!ItemsUsable()) return false;
  if (tree_.ItemSharesAnchor(index)) return Refuse("the case shares an anchor with another part");
  const Node& items = N(tree_.items());
  const uint32_t entry = items.children[index];
  if (!tree_.ItemHasReferences(index) && EditNode(entry, &before, after, false)) return true;
  if (ReplaceEntry(items, index, after)) return true;
  return Refuse("the case's place in the text cannot be told");
}

bool SuiteTextEditor::AppendCase(OutNode added) {
  if (!open_) return false;
  if (!ItemsUsable()) return false;
  const Node& root = N(tree_.root());
  const Node* items = items_pair_ < 0 ? nullptr : &N(Value(root, static_cast<size_t>(items_pair_)));
  if (items == nullptr || items->kind != Node::Kind::kSequence || items->children.empty()) {
    // The first case: the list is written with it.
    OutNode list = OneItem(std::move(added));
    // A missing list is added after the root's last pair, while an empty one, "items: []" for
    // example, has its value replaced by a block list.
    const bool done = items == nullptr
                          ? InsertEntry(root, "items", list, static_cast<long>(Pairs(root)) - 1)
                          : ReplaceValue(root, static_cast<size_t>(items_pair_), list, false);
    if (done) return true;
    return Refuse("the items list has no place for a case");
  }
  return AppendTo(*items, added);
}

bool SuiteTextEditor::AppendTo(const Node& items, const OutNode& added) {
  const size_t n = items.children.size();
  const size_t dash = Dash(items, 0);
  const Node& last = N(items.children[n - 1]);
  if (dash == npos || last.empty) return Refuse("the end of its items list cannot be told");
  std::string lines = Native(yaml::EmitItemLines(added, static_cast<int>(Column(dash)), layout_));
  if (n >= 2) {
    // Cases set apart by blank lines get one before the new case too.
    const size_t gap_begin = lines_.Next(N(items.children[n - 2]).end);
    const size_t gap_end = Dash(items, n - 1);
    bool blank = false;
    // Only the gap between the last two cases is looked at. If the last dash cannot be found, no
    // blank line is added.
    for (size_t line = gap_begin; gap_end != npos && line < gap_end; line = lines_.Next(line)) {
      if (lines_.Blank(line)) blank = true;
    }
    if (blank) lines.insert(0, crlf_ ? "\r\n" : "\n");
  }
  const size_t at = lines_.Next(last.end);
  if (at == text_.size() && !text_.empty() && text_.back() != '\n') {
    lines.insert(0, crlf_ ? "\r\n" : "\n");
  }
  Record(at, at, std::move(lines));
  return true;
}

bool SuiteTextEditor::RemoveCase(size_t index) {
  if (!open_) return false;
  if (!ItemsUsable()) return false;
  if (tree_.ItemSharesAnchor(index)) return Refuse("the case shares an anchor with another part");
  const Node& root = N(tree_.root());
  const Node& items = N(tree_.items());
  const size_t n = items.children.size();
  if (items.IsFlow()) return Refuse("its items list is in flow style");
  // Removing the only case takes the items key away as well, instead of leaving it behind without
  // entries.
  if (n == 1) {
    if (DeleteEntry(root, static_cast<size_t>(items_pair_))) return true;
    return Refuse("its items list cannot be removed");
  }
  const size_t dash = Dash(items, index);
  if (dash == npos) return Refuse("the case's place in the text cannot be told");
  if (index + 1 < n) {
    const size_t next = Dash(items, index + 1);
    if (next == npos) return Refuse("the case's place in the text cannot be told");
    // The range runs from the comments above this case to the comments above the next one, so each
    // comment goes or stays with the case below it.
    Record(lines_.CommentsAbove(lines_.Start(dash)), lines_.CommentsAbove(lines_.Start(next)),
           std::string());
    return true;
  }
  // The last case takes the lines between it and the case before it.
  const size_t begin = lines_.Next(N(items.children[index - 1]).end);
  Record(begin, lines_.Next(std::max(N(items.children[index]).end, dash)), std::string());
  return true;
}

// Only fields named in `before` or `after` are touched, so a key in the text that neither holds
// stays as it is. A refusal drops this call's edits back to the mark but keeps those recorded by
// earlier calls.
bool SuiteTextEditor::UpdateFields(const OutNode& before, const OutNode& after) {
  if (!open_) return false;
  const Node& root = N(tree_.root());
  const size_t mark = edits_.size();
  auto refuse = [&](std::string reason) {
    edits_.resize(mark);
    return Refuse(std::move(reason));
  };
  for (const std::string& key : before.keys) {
    if (Find(&after, key) != nullptr) continue;
    const long pair = FindKey(root, key);
    if (pair < 0) return refuse("its field " + key + " cannot be found");
    if (tree_.FieldSharesAnchor(static_cast<size_t>(pair))) {
      return refuse("its field " + key + " shares an anchor with another part");
    }
    if (!DeleteEntry(root, static_cast<size_t>(pair))) {
      return refuse("its field " + key + " cannot be removed");
    }
  }
  long last_found = -1;
  for (size_t i = 0; i < after.keys.size(); ++i) {
    const std::string& key = after.keys[i];
    const long pair = FindKey(root, key);
    if (pair == -2) return refuse("it holds the field " + key + " twice");
    if (pair < 0) {
      if (!InsertEntry(root, key, after.values[i], last_found)) {
        return refuse("its field " + key + " has no place in the text");
      }
      continue;
    }
    const size_t p = static_cast<size_t>(pair);
    // Set before the check for unchanged values, so that an unchanged field still serves as the
    // place after which a new one is inserted.
    last_found = pair;
    const OutNode* was = Find(&before, key);
    if (was != nullptr && *was == after.values[i]) continue;
    if (tree_.FieldSharesAnchor(p)) {
      return refuse("its field " + key + " shares an anchor with another part");
    }
    if (!tree_.FieldHasReferences(p) && EditNode(Value(root, p), was, after.values[i], false)) {
      continue;
    }
    if (!ReplaceValue(root, p, after.values[i], false)) {
      return refuse("its field " + key + " cannot be rewritten");
    }
  }
  return true;
}

// Uses up the recorded edits on success: the replacement texts are released while splicing and the
// list is cleared, so a further call without new edits returns the original text. Overlapping
// edits give nullopt and a reason.
std::optional<std::string> SuiteTextEditor::Text() {
  std::vector<size_t> order(edits_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // By position; at one position, insertions before what replaces text
  // there, otherwise in the order recorded.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Edit& x = edits_[a];
    const Edit& y = edits_[b];
    if (x.begin != y.begin) return x.begin < y.begin;
    // Without this order, an insertion at 5 sorted behind a replacement of 5 to 9 would begin
    // before the 9 already reached and be taken for an overlap.
    return (x.end == x.begin) && (y.end != y.begin);
  });
  size_t grown = 0, reached = 0;
  for (size_t i : order) {
    const Edit& e = edits_[i];
    // An edit may begin exactly where the previous one ended. Beginning earlier would need bytes
    // that are already consumed, and the copying below would compute a negative length.
    if (e.begin < reached || e.end < e.begin || e.end > text_.size()) {
      reason_ = "its edits overlap";
      return std::nullopt;
    }
    reached = e.end;
    grown += e.text.size();
  }
  std::string out;
  out.reserve(text_.size() + grown);
  size_t cursor = 0;
  for (size_t i : order) {
    Edit& e = edits_[i];
    out.append(text_, cursor, e.begin - cursor);
    out += e.text;
    std::string().swap(e.text);  // a large case is held once
    cursor = e.end;
  }
  edits_.clear();
  out.append(text_, cursor, std::string_view::npos);
  // A file without a final line break keeps it that way, and the other way
  // round.
  const bool had_break = !text_.empty() && text_.back() == '\n';
  const bool has_break = !out.empty() && out.back() == '\n';
  if (!had_break && has_break && !text_.empty()) {
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
  } else if (had_break && !has_break && !out.empty()) {
    out += crlf_ ? "\r\n" : "\n";
  }
  return out;
}

}  // namespace vtr::suite
