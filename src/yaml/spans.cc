/*
 * Runs libyaml's event parser once over the first document and turns its events into nodes with
 * byte offsets, while a stack of frames stands for the collections still open. When a node starts,
 * begin_node picks its owner and decides whether it is recorded; when it ends, finish_node passes
 * its end up to the enclosing frame. Owners are top-level pairs, entries of "items", or the root,
 * and anchors and aliases are tallied per owner even where no node is recorded. The Lines helpers
 * do not depend on the parse and work on raw bytes.
 */
#include "yaml/spans.h"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "util/format.h"

namespace vtr::yaml {
namespace {

// libyaml's marks count characters (a CRLF as two); the spans are bytes.
// Marks are asked for mostly in increasing order, so a cursor walks the
// text from the last answer.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {
    // A byte order mark is not given to libyaml.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") base_ = bytes_ = 3;
  }

  // Moves the cursor forward or back to character `index` and answers its byte offset in the whole
  // text, the byte order mark included. In "é: x" the colon is character 1 but byte 2.
  size_t At(size_t index) {
    while (chars_ < index && bytes_ < text_.size()) {
      bytes_ += Width(static_cast<unsigned char>(text_[bytes_]));
      ++chars_;
    }
    // A smaller index than the last one walks back, stepping over continuation bytes (10xxxxxx) to
    // reach the lead byte. It stops at base_, so the byte order mark is never entered.
    while (chars_ > index && bytes_ > base_) {
      --bytes_;
      while (bytes_ > base_ && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80) --bytes_;
      --chars_;
    }
    // A sequence cut off at the end of the text can carry bytes_ past it, since the width comes
    // from the lead byte alone.
    return std::min(bytes_, text_.size());
  }

 private:
  static size_t Width(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    // A byte that cannot lead a sequence counts as one character, so the walk still advances.
    return 1;
  }

  std::string_view text_;
  size_t base_ = 0;
  size_t chars_ = 0;
  size_t bytes_ = 0;
};

// Who a node belongs to, for telling which anchors are shared.
using Owner = int64_t;
constexpr Owner kRootOwner = -1;
// Owners from here up are entries of "items" (entry 3 is kItemBase + 3), those from 0 are pair
// indexes of the root mapping. One integer thus names either, as long as pair indexes stay below
// 2^40.
constexpr Owner kItemBase = int64_t{1} << 40;

struct Frame {
  uint32_t node = SpanTree::kNone;  // the recorded node, if any
  bool mapping = false;
  bool flow = false;
  bool detailed = false;  // its children are recorded
  bool items_list = false;
  size_t children = 0;  // child events so far
  // The furthest end among the children so far; it becomes the end of a block collection.
  size_t max_end = 0;
  Owner owner = kRootOwner;
  std::string pending_key;  // the root mapping: the text of its last key
};

// libyaml counts lines from 0, messages from 1.
std::string ParserProblem(const yaml_parser_t& parser) {
  return util::Sprintf("yaml: line %d: %s", static_cast<int>(parser.problem_mark.line) + 1,
                       parser.problem ? parser.problem : "unknown problem parsing YAML content");
}

SpanNode::Style ScalarStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return SpanNode::Style::kSingle;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return SpanNode::Style::kDouble;
    case YAML_LITERAL_SCALAR_STYLE: return SpanNode::Style::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE: return SpanNode::Style::kFolded;
    default: return SpanNode::Style::kPlain;
  }
}

}  // namespace

Result<SpanTree> ParseSpans(std::string_view text, const std::function<bool(size_t)>& detail_item) {
  SpanTree tree;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Error("yaml: cannot initialise the parser");
  // With the encoding given, libyaml would read a byte order mark as a
  // character: it is skipped here, and counted by the offsets.
  const size_t skipped = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  yaml_parser_set_input_string(&parser,
                               reinterpret_cast<const unsigned char*>(text.data() + skipped),
                               text.size() - skipped);
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
  ByteOffsets offsets(text);
  std::vector<Frame> stack;
  std::unordered_map<std::string, Owner> anchors;
  std::optional<Error> failure;

  // Finds the reference level of an owner, growing the list when needed; the root has none and
  // answers nullptr. The pointer holds only until the next resize of that list, so it must not be
  // kept.
  auto refs_of = [&](Owner owner) -> uint8_t* {
    if (owner == kRootOwner) return nullptr;
    std::vector<uint8_t>& refs = owner >= kItemBase ? tree.item_refs_ : tree.field_refs_;
    size_t i = static_cast<size_t>(owner >= kItemBase ? owner - kItemBase : owner);
    if (refs.size() <= i) refs.resize(i + 1, 0);
    return &refs[i];
  };
  // Level 1 means the owner holds an anchor or alias, level 2 that one reaches outside it. A level
  // is only ever raised, so a later local anchor cannot hide sharing already found. For the root
  // the level is dropped and just a flag is set.
  auto mark = [&](Owner owner, uint8_t level) {
    if (uint8_t* refs = refs_of(owner)) {
      *refs = std::max(*refs, level);
    } else {
      tree.root_refs_ = true;
    }
  };

  // Places a starting node: who owns it, whether it is recorded, and
  // whether its own children will be. Answers the recorded index or kNone.
  auto begin_node = [&](SpanNode::Kind kind, size_t start, Owner* owner, bool* detailed,
                        bool* items_list) -> uint32_t {
    bool recorded = true;
    *detailed = true;
    *items_list = false;
    *owner = kRootOwner;
    if (!stack.empty()) {
      Frame& parent = stack.back();
      const bool is_root = stack.size() == 1 && parent.mapping;
      if (is_root) {
        // An odd count means a key has been read and this is its value. With children at 3, the
        // value belongs to pair 3 / 2 = 1. Keys, and the value of "items" itself, stay with the
        // root.
        if (parent.children % 2 == 1) {
          if (parent.pending_key == "items") {
            *items_list = kind == SpanNode::Kind::kSequence;
          } else {
            *owner = static_cast<Owner>(parent.children / 2);
          }
        }
      } else if (parent.items_list) {
        const size_t index = parent.children;
        *owner = kItemBase + static_cast<Owner>(index);
        // Grown even when the entry has no anchors, so that the list covers each entry seen.
        if (tree.item_refs_.size() <= index) tree.item_refs_.resize(index + 1, 0);
        *detailed = detail_item(index);
      } else {
        *owner = parent.owner;
      }
      // An entry of "items" is recorded even when detail_item refuses it, because the list above
      // it is detailed. Only its descendants are left out, and the refusal passes down through
      // their frames.
      recorded = parent.detailed;
      if (!recorded) *detailed = false;
      ++parent.children;
    }
    if (!recorded) return SpanTree::kNone;
    const uint32_t index = static_cast<uint32_t>(tree.nodes_.size());
    SpanNode node;
    node.kind = kind;
    node.start = start;
    node.detailed = *detailed;
    tree.nodes_.push_back(std::move(node));
    if (stack.empty()) {
      tree.root_ = index;
    } else if (stack.back().node != SpanTree::kNone) {
      // The parent is reached by index, not by a reference held from before, because the push_back
      // above may have moved the nodes.
      tree.nodes_[stack.back().node].children.push_back(index);
      if (*items_list) tree.items_ = index;
    }
    return index;
  };
  // For a collection this must run after its frame is popped, so that stack.back() is the parent.
  // Unrecorded nodes still raise the parent's max_end; otherwise a block entry without details
  // would end too early.
  auto finish_node = [&](uint32_t index, size_t end) {
    if (index != SpanTree::kNone) tree.nodes_[index].end = end;
    if (!stack.empty()) stack.back().max_end = std::max(stack.back().max_end, end);
  };
  // Needs the owner that begin_node chose, so it runs after it. A repeated anchor name replaces
  // the earlier one, as YAML has an alias refer to the latest anchor before it.
  auto note_anchor = [&](const yaml_char_t* anchor, Owner owner) {
    if (anchor == nullptr) return;
    anchors[reinterpret_cast<const char*>(anchor)] = owner;
    mark(owner, 1);
  };

  bool done = false;
  while (!done && !failure) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      failure = Error(ParserProblem(parser));
      break;
    }
    const size_t start = offsets.At(event.start_mark.index);
    const size_t end = offsets.At(event.end_mark.index);
    switch (event.type) {
      // Parsing stops at the end of the first document, so later documents are not read. A stream
      // without a document ends here with the root still kNone.
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT: done = true; break;
      case YAML_SCALAR_EVENT: {
        Owner owner;
        bool detailed, items_list;
        // Both tests must come before begin_node, which counts this scalar as a child and so flips
        // key to value.
        const bool root_key =
            stack.size() == 1 && stack.back().mapping && stack.back().children % 2 == 0;
        const bool key = !stack.empty() && stack.back().mapping && stack.back().children % 2 == 0;
        std::string value(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        const auto style = ScalarStyle(event.data.scalar.style);
        if (key && style == SpanNode::Style::kPlain && value == "<<" &&
            stack.back().node != SpanTree::kNone) {
          tree.nodes_[stack.back().node].has_merge = true;
        }
        // Kept for the next event: begin_node compares it with "items" when the value starts.
        if (root_key) stack.back().pending_key = value;
        uint32_t index = begin_node(SpanNode::Kind::kScalar, start, &owner, &detailed, &items_list);
        note_anchor(event.data.scalar.anchor, owner);
        size_t scalar_end = end;
        if (style == SpanNode::Style::kLiteral || style == SpanNode::Style::kFolded) {
          // A block scalar's marks run on over the breaks and indentation
          // that follow its last line.
          while (scalar_end > start + 1 &&
                 std::string_view(" \t\r\n").find(text[scalar_end - 1]) != std::string_view::npos) {
            // For "|\n  ab\n\n" starting at byte 0, the mark gives 8 and the span ends at 6, just
            // after "ab". The indicator itself is never trimmed away.
            --scalar_end;
          }
        }
        // A scalar with an anchor or tag has bytes of its own, so its marks differ and it does not
        // count as empty. This is worked out before `value` is moved into the node.
        const bool empty = style == SpanNode::Style::kPlain && value.empty() && start == end;
        if (index != SpanTree::kNone) {
          SpanNode& node = tree.nodes_[index];
          node.style = style;
          node.anchored = event.data.scalar.anchor != nullptr;
          node.tagged = event.data.scalar.tag != nullptr;
          node.empty = empty;
          node.text = std::move(value);
        }
        // An empty value does not go through finish_node: its mark may lie beyond comments or
        // blank lines, and would stretch the enclosing block over them.
        if (empty) {
          if (index != SpanTree::kNone) tree.nodes_[index].end = start;
        } else {
          finish_node(index, scalar_end);
        }
        break;
      }
      case YAML_ALIAS_EVENT: {
        Owner owner;
        bool detailed, items_list;
        uint32_t index = begin_node(SpanNode::Kind::kAlias, start, &owner, &detailed, &items_list);
        const std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        mark(owner, 1);
        auto it = anchors.find(name);
        // With the anchor in pair 0 and the alias in pair 1, both are raised to level 2. When both
        // sit in the same owner, it stays at level 1.
        if (it == anchors.end() || it->second != owner) {
          mark(owner, 2);
          if (it != anchors.end()) mark(it->second, 2);
        }
        finish_node(index, end);
        break;
      }
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        Owner owner;
        bool detailed, items_list;
        uint32_t index = begin_node(mapping ? SpanNode::Kind::kMapping : SpanNode::Kind::kSequence,
                                    start, &owner, &detailed, &items_list);
        const yaml_char_t* anchor =
            mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        const yaml_char_t* tag =
            mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        const bool flow = mapping ? event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                                  : event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        note_anchor(anchor, owner);
        if (index != SpanTree::kNone) {
          SpanNode& node = tree.nodes_[index];
          node.style = flow ? SpanNode::Style::kFlow : SpanNode::Style::kBlock;
          node.anchored = anchor != nullptr;
          node.tagged = tag != nullptr;
        }
        Frame frame;
        frame.node = index;
        frame.mapping = mapping;
        frame.flow = flow;
        frame.detailed = detailed;
        frame.items_list = items_list;
        frame.owner = owner;
        // Starting from its own start, a block collection whose children are all empty gets an
        // empty span, never an end before its start.
        frame.max_end = start;
        stack.push_back(std::move(frame));
        break;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT: {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        // A flow collection's end mark lies just after its closing bracket. The end event of a
        // block collection comes only at the next token, past any comments between, so the end of
        // its last content is used instead.
        finish_node(frame.node, frame.flow ? end : frame.max_end);
        break;
      }
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (failure) return *failure;
  // Gives each entry a level, 0 where nothing was marked, so the tree's unchecked lookups are
  // valid for every index.
  if (tree.items_ != SpanTree::kNone) {
    tree.item_refs_.resize(tree.nodes_[tree.items_].children.size(), 0);
  }
  // Pairs grow the list only when marked, so trailing pairs without references are filled in here.
  if (tree.root_ != SpanTree::kNone) {
    tree.field_refs_.resize(tree.nodes_[tree.root_].children.size() / 2, 0);
  }
  return tree;
}

size_t Lines::Start(size_t pos) const {
  // The first line starts after a byte order mark.
  const size_t first = text.substr(0, 3) == "\xEF\xBB\xBF" && pos >= 3 ? 3 : 0;
  if (pos == 0) return 0;
  // The search starts before `pos`, so a line break belongs to the line it ends: in "ab\ncd"
  // position 2 answers 0 and position 3 answers 3.
  size_t nl = text.rfind('\n', pos - 1);
  return nl == std::string_view::npos ? first : nl + 1;
}

size_t Lines::End(size_t pos) const {
  size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return text.size();
  // Steps back over the "\r" of a CRLF, but never to before `pos` when `pos` is on the "\n".
  if (nl > pos && text[nl - 1] == '\r') return nl - 1;
  return nl;
}

// On the last line this answers the text's size, so a loop over lines must stop there.
size_t Lines::Next(size_t pos) const {
  size_t nl = text.find('\n', pos);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// A `start` at the end of the text counts as blank.
bool Lines::Blank(size_t start) const {
  for (size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
  }
  return true;
}

bool Lines::Comment(size_t start) const {
  size_t i = start;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i < text.size() && text[i] == '#';
}

size_t Lines::CommentsAbove(size_t start) const {
  while (start > 0) {
    // `start - 1` is the line break of the line above, so each round moves up exactly one line and
    // the loop ends at 0 at the latest.
    size_t above = Start(start - 1);
    if (!Comment(above)) break;
    start = above;
  }
  return start;
}

bool Lines::OnlyBlanksBefore(size_t pos) const {
  for (size_t i = Start(pos); i < pos; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

}  // namespace vtr::yaml
