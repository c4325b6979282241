/*
 * Reads YAML text into a Document, a tree of Nodes whose scalars stay text until their value is
 * asked for. ParseDocument tries the block reader first and falls back to
 * ParseDocumentWithLibyaml, which turns parser events into nodes, shares aliased nodes instead of
 * copying them, and bounds nesting depth and alias expansion. Resolve and ResolvePlain later type
 * a scalar from its tag and spelling, MappingPairs applies merge keys, and ToJson builds a JSON
 * value while counting down a visit budget. Nodes point into storage their Document owns, so they
 * must not outlive it.
 */
#include "yaml/node.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "golang/utf8.h"
#include "util/format.h"
#include "yaml/block_reader.h"
#include "yaml/text.h"

namespace vtr::yaml {
namespace {

// libyaml expands the "!!" shorthand, so "!!int" arrives in the event as this prefix followed by
// "int".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Decides how Resolve will treat the scalar. Without a tag the style decides: a plain 12 is left
// to be resolved by its spelling, while a quoted "12" is a string for good.
ScalarTag TagOf(const yaml_event_t& event) {
  const auto& s = event.data.scalar;
  const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
  if (s.tag == nullptr) return plain ? ScalarTag::kResolve : ScalarTag::kStr;
  std::string_view tag(reinterpret_cast<const char*>(s.tag));
  if (tag == "!") return ScalarTag::kStr;
  if (tag.substr(0, kTagPrefix.size()) == kTagPrefix) {
    std::string_view name = tag.substr(kTagPrefix.size());
    if (name == "str") return ScalarTag::kStr;
    if (name == "binary") return ScalarTag::kBinary;
    if (name == "null") return ScalarTag::kNull;
    if (name == "bool") return ScalarTag::kBool;
    if (name == "int") return ScalarTag::kInt;
    if (name == "float") return ScalarTag::kFloat;
  }
  // An unknown tag is ignored, so the scalar is treated as if it had none.
  return plain ? ScalarTag::kResolve : ScalarTag::kStr;
}

// The message of a failed parse, placed on a line as the reference
// ecosystem does it (scanner marks count lines from zero).
Error ParseError(const yaml_parser_t& parser) {
  size_t line = 0;
  const bool scanner = parser.error == YAML_SCANNER_ERROR;
  if (parser.context_mark.line != 0) {
    line = parser.context_mark.line + (scanner ? 1 : 0);
  } else if (parser.problem_mark.line != 0) {
    line = parser.problem_mark.line + (scanner ? 1 : 0);
  }
  std::string where = line != 0 ? util::Sprintf("line %d: ", line) : std::string();
  const char* problem = parser.problem;
  if (parser.error == YAML_MEMORY_ERROR) problem = "out of memory";
  return Error("yaml: " + where +
               (problem && *problem ? problem : "unknown problem parsing YAML content"));
}

std::string AnchorOf(const yaml_char_t* anchor) {
  return anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
}

// An unsigned integer with an optional base prefix: 0x, 0o, 0b, or a
// leading 0 for octal (sign already removed).
bool ParseUnsignedBase0(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  // A lone "0" skips the prefix handling; otherwise its only digit would be stripped as an octal
  // prefix and the number refused as empty.
  if (s[0] == '0' && s.size() > 1) {
    // Setting bit 0x20 lowers ASCII letters and leaves digits unchanged, so "0X1F" and "0x1f" read
    // alike.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else {
      // "010" is 8. "08" fails here because 8 is not an octal digit, and ResolvePlain then reads
      // it as the float 8.
      base = 8;
      s.remove_prefix(1);
    }
    if (s.empty()) return false;
  }
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tested before multiplying, since the product could wrap. In base 10 with value
    // 1844674407370955161, a next digit of 5 gives exactly the largest uint64_t and passes, while
    // 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    value = value * base + d;
  }
  *out = value;
  return true;
}

bool ParseSignedBase0(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude;
  if (!ParseUnsignedBase0(s, &magnitude)) return false;
  if (negative) {
    // The negative range reaches one further than the positive one. A magnitude of 2^63 is mapped
    // to the minimum directly, because it does not fit in int64_t and so cannot be converted and
    // then negated.
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return false;
    *out = magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
               ? std::numeric_limits<int64_t>::min()
               : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYamlStyleFloat(std::string_view s) {
  size_t i = 0;
  // Skips a run of digits and returns its length, so callers can insist on at least one: "1."
  // passes, but "." and "1e" do not.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Accepts the text only if strtod consumes all of it. strtod also takes forms such as "0x1p4" or
// "infinity", so ResolvePlain checks the spelling with IsYamlStyleFloat before coming here.
bool ParseFloat(const std::string& s, double* out) {
  // On empty text strtod stops where it began, which would pass the end check below and yield 0.
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  // Overflow is refused, so "1e400" stays a string. Underflow is accepted with the tiny or zero
  // value strtod returns.
  if (errno == ERANGE && std::isinf(v)) return false;
  *out = v;
  return true;
}

Scalar MakeNull() { return Scalar{}; }
Scalar MakeBool(bool b) {
  Scalar s;
  s.kind = Scalar::Kind::kBool;
  s.boolean = b;
  return s;
}
Scalar MakeFloat(double f) {
  Scalar s;
  s.kind = Scalar::Kind::kFloat;
  s.floating = f;
  return s;
}
// Carries the kind alone; whoever needs the text takes it from the node's value, as ToJson does.
Scalar MakeString() {
  Scalar s;
  s.kind = Scalar::Kind::kString;
  return s;
}

// Signed and unsigned integers share one tag, since the split between them is only a matter of
// range.
const char* KindTag(Scalar::Kind kind) {
  switch (kind) {
    case Scalar::Kind::kNull: return "!!null";
    case Scalar::Kind::kBool: return "!!bool";
    case Scalar::Kind::kInt:
    case Scalar::Kind::kUint: return "!!int";
    case Scalar::Kind::kFloat: return "!!float";
    case Scalar::Kind::kString: return "!!str";
  }
  return "!!str";
}

}  // namespace

// Types a plain scalar by its first character, then by exact spelling, and falls back to a string
// rather than failing. Only the listed spellings count: "no", "yes" and "tRUE" are strings. Empty
// text is null, which is what a key without a value gets.
Scalar ResolvePlain(std::string_view text) {
  if (text.empty()) return MakeNull();
  switch (text[0]) {
    case '~':
    case 'n':
    case 'N':
      if (text == "~" || text == "null" || text == "Null" || text == "NULL") return MakeNull();
      return MakeString();
    case 't':
    case 'T':
      if (text == "true" || text == "True" || text == "TRUE") return MakeBool(true);
      return MakeString();
    case 'f':
    case 'F':
      if (text == "false" || text == "False" || text == "FALSE") return MakeBool(false);
      return MakeString();
    case '.':
      if (text == ".inf" || text == ".Inf" || text == ".INF") {
        return MakeFloat(std::numeric_limits<double>::infinity());
      }
      if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        return MakeFloat(std::numeric_limits<double>::quiet_NaN());
      }
      if (IsYamlStyleFloat(text)) {
        double f;
        if (ParseFloat(std::string(text), &f)) return MakeFloat(f);
      }
      return MakeString();
    case '+':
    case '-':
      if (text == "+.inf" || text == "+.Inf" || text == "+.INF") {
        return MakeFloat(std::numeric_limits<double>::infinity());
      }
      if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
        return MakeFloat(-std::numeric_limits<double>::infinity());
      }
      [[fallthrough]];
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // Underscores are dropped before any number is tried, so "1_000" is 1000. Text starting with
      // a dot was handled above without this step, so ".5_0" is a string.
      std::string plain;
      plain.reserve(text.size());
      for (char c : text) {
        if (c != '_') plain.push_back(c);
      }
      Scalar s;
      int64_t i;
      // Order matters: signed, then unsigned, then float. 9223372036854775807 is kInt, one more is
      // kUint, and 18446744073709551616 fits neither and becomes a float with rounding.
      if (ParseSignedBase0(plain, &i)) {
        s.kind = Scalar::Kind::kInt;
        s.integer = i;
        return s;
      }
      uint64_t u;
      // No sign is accepted here, so a signed number outside the int64_t range goes on to the
      // float test.
      if (ParseUnsignedBase0(plain, &u)) {
        s.kind = Scalar::Kind::kUint;
        s.unsigned_integer = u;
        return s;
      }
      double f;
      if (IsYamlStyleFloat(plain) && ParseFloat(plain, &f)) return MakeFloat(f);
      return MakeString();
    }
    default: return MakeString();
  }
}

// Gives the scalar's typed value, or an error when an explicit tag contradicts the text. Strings
// and binary are not inspected, so bad base64 goes unnoticed here and fails in ToJson.
Result<Scalar> Resolve(const Node& node) {
  switch (node.tag) {
    case ScalarTag::kStr:
    case ScalarTag::kBinary: return MakeString();
    case ScalarTag::kResolve: return ResolvePlain(node.value);
    default: break;
  }
  // Under an explicit tag the text is resolved as if plain even when it was quoted, so !!int "42"
  // is the integer 42.
  Scalar s = ResolvePlain(node.value);
  const char* wanted = "!!str";
  bool fits = false;
  switch (node.tag) {
    case ScalarTag::kNull:
      wanted = "!!null";
      fits = s.kind == Scalar::Kind::kNull;
      break;
    case ScalarTag::kBool:
      wanted = "!!bool";
      fits = s.kind == Scalar::Kind::kBool;
      break;
    case ScalarTag::kInt:
      wanted = "!!int";
      fits = s.kind == Scalar::Kind::kInt || s.kind == Scalar::Kind::kUint;
      break;
    case ScalarTag::kFloat:
      wanted = "!!float";
      // Integers widen to float, so "!!float 3" is 3.0. There is no conversion the other way:
      // "!!int 3.5" fails with "cannot decode !!float `3.5` as a !!int".
      if (s.kind == Scalar::Kind::kInt) s = MakeFloat(static_cast<double>(s.integer));
      if (s.kind == Scalar::Kind::kUint) s = MakeFloat(static_cast<double>(s.unsigned_integer));
      fits = s.kind == Scalar::Kind::kFloat;
      break;
    default: break;
  }
  if (!fits) {
    return Error(
        util::Sprintf("yaml: cannot decode %s `%s` as a %s", KindTag(s.kind), node.value, wanted));
  }
  return s;
}

// Answers without building a Scalar. The spellings must stay in step with the null cases of
// ResolvePlain.
bool Node::IsNull() const {
  if (kind != NodeKind::kScalar) return false;
  if (tag == ScalarTag::kNull) return true;
  if (tag != ScalarTag::kResolve) return false;
  return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
}

// A quoted "<<" is tagged kStr by TagOf and is therefore an ordinary key.
bool Node::IsMergeKey() const {
  return kind == NodeKind::kScalar && tag == ScalarTag::kResolve && value == "<<";
}

std::string Node::ShortTag() const {
  switch (kind) {
    case NodeKind::kMapping: return "!!map";
    case NodeKind::kSequence: return "!!seq";
    case NodeKind::kScalar: break;
  }
  // Must come before Resolve, which reports binary as a plain string.
  if (tag == ScalarTag::kBinary) return "!!binary";
  auto resolved = Resolve(*this);
  return resolved.ok() ? KindTag(resolved->kind) : "!!str";
}

// Copies text into blocks owned by the document and returns a view of the copy. The bytes never
// move once written, as growing text_blocks_ moves only the pointers to the blocks, so earlier
// views stay valid.
std::string_view Document::Store(const char* data, size_t size) {
  if (size == 0) return std::string_view();
  if (size > block_left_) {
    // Text longer than 16 KiB gets a block of exactly its size; otherwise a 100-byte scalar in a
    // new block leaves 16284 bytes for the next ones. What remained of the previous block is given
    // up.
    size_t block = std::max<size_t>(size, 16 * 1024);
    text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));  // written before read
    block_free_ = text_blocks_.back().get();
    block_left_ = block;
  }
  std::memcpy(block_free_, data, size);
  std::string_view stored(block_free_, size);
  block_free_ += size;
  block_left_ -= size;
  return stored;
}

// When ReadBlockSubset returns false, whatever it put into its document is dropped and libyaml
// reads the text again from the start, so the errors reported are those of the libyaml path.
Result<Document> ParseDocument(std::string_view text) {
  {
    Document fast;
    if (internal::ReadBlockSubset(text, &fast)) return fast;
  }
  return ParseDocumentWithLibyaml(text);
}

namespace {

// A collection being read, and where its children start on the stack.
struct OpenCollection {
  Node* node;
  std::string anchor;
  size_t first_pending;
};

}  // namespace

Result<Document> ParseDocumentWithLibyaml(std::string_view text) {
  // The encoding is given, so libyaml would read a byte order mark as a
  // character of the first line, which then looks indented.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Document doc;
  // Children are gathered on one stack and moved to the document's list
  // when their collection ends, so every collection's children are adjacent.
  std::vector<const Node*> pending;
  yaml_parser_t parser;
  // From here on yaml_parser_delete must run, so later errors are kept in `failure` and returned
  // after the loop instead of returning at once.
  if (!yaml_parser_initialize(&parser)) return Error("yaml: cannot initialise the parser");
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  std::vector<OpenCollection> stack;
  std::unordered_map<std::string, const Node*> anchors;
  // Anchors whose collection has not ended yet. An alias to one of them would close a cycle, and
  // the recursive walks such as ToJson rely on there being none.
  std::unordered_set<std::string> open_anchors;
  std::optional<Error> failure;
  bool done = false;

  // Makes the node the root or a child of the innermost open collection. It must run before the
  // node itself is pushed on the stack, or the node would become its own child.
  auto attach = [&](const Node* node) -> bool {
    if (stack.empty()) {
      doc.root_ = node;
      return true;
    }
    OpenCollection& frame = stack.back();
    Node* parent = frame.node;
    // An even number of children so far means this node stands where a key does. For "a: 1"
    // followed by "<<", two are gathered, so "<<" is a key; as a value it would have no effect.
    if (parent->kind == NodeKind::kMapping && (pending.size() - frame.first_pending) % 2 == 0 &&
        node->IsMergeKey()) {
      parent->has_merge = true;
    }
    pending.push_back(node);
    return true;
  };
  // Runs once a node is complete, when its height is final: checks it, passes it up to the parent
  // and publishes the anchor. Heights also count levels reached through aliases, which the stack
  // size does not see. Callers ignore the result, as the loop stops on `failure`.
  auto finish = [&](const Node* node, const std::string& anchor) -> bool {
    if (node->height > kMaxDepth) {
      failure = Error(
          util::Sprintf("yaml: line %d: nesting deeper than %d levels", node->line, kMaxDepth));
      return false;
    }
    if (!stack.empty()) {
      Node* parent = stack.back().node;
      parent->height = std::max(parent->height, node->height + 1);
    }
    if (!anchor.empty()) {
      // An anchor defined again replaces the earlier one, so an alias refers to the latest
      // finished definition.
      anchors[anchor] = node;
      open_anchors.erase(anchor);
    }
    return true;
  };

  // Stops at the end of the first document; later ones in the same stream are not read.
  while (!done && !failure) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      failure = ParseError(parser);
      break;
    }
    const int line = static_cast<int>(event.start_mark.line) + 1;
    switch (event.type) {
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT: done = true; break;
      case YAML_SCALAR_EVENT: {
        Node& node = doc.nodes_.emplace_back();
        node.kind = NodeKind::kScalar;
        node.tag = TagOf(event);
        node.line = line;
        // Copied because yaml_event_delete frees the event's text at the end of this round.
        node.value = doc.Store(reinterpret_cast<const char*>(event.data.scalar.value),
                               event.data.scalar.length);
        attach(&node);
        finish(&node, AnchorOf(event.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Checked before opening, so the stack never exceeds kMaxDepth. The break leaves only the
        // switch, and the event is still deleted below.
        if (static_cast<int>(stack.size()) >= kMaxDepth) {
          failure =
              Error(util::Sprintf("yaml: line %d: nesting deeper than %d levels", line, kMaxDepth));
          break;
        }
        Node& node = doc.nodes_.emplace_back();
        node.kind =
            event.type == YAML_MAPPING_START_EVENT ? NodeKind::kMapping : NodeKind::kSequence;
        node.line = line;
        attach(&node);
        std::string anchor =
            AnchorOf(event.type == YAML_MAPPING_START_EVENT ? event.data.mapping_start.anchor
                                                            : event.data.sequence_start.anchor);
        if (!anchor.empty()) open_anchors.insert(anchor);
        // first_pending is taken after attach has pushed this node for its parent, so the range
        // begins with the collection's own first child.
        stack.push_back({&node, std::move(anchor), pending.size()});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // Popped before finish is called, so that finish finds the parent on top of the stack and
        // not this collection.
        OpenCollection frame = std::move(stack.back());
        stack.pop_back();
        // For {a: 1, b: [x, y]} the stack holds a, 1, b, the sequence, x, y when the sequence
        // ends. x and y move to positions 0 and 1 of children_, four entries remain, and the
        // mapping's end puts those at 2 to 5.
        frame.node->first_child = doc.children_.size();
        frame.node->children.size_ = pending.size() - frame.first_pending;
        doc.children_.insert(doc.children_.end(), pending.begin() + frame.first_pending,
                             pending.end());
        pending.resize(frame.first_pending);
        finish(frame.node, frame.anchor);
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = AnchorOf(event.data.alias.anchor);
        if (open_anchors.count(name)) {
          failure = Error(util::Sprintf("yaml: anchor '%s' value contains itself", name));
          break;
        }
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          failure = Error(util::Sprintf("yaml: unknown anchor '%s' referenced", name));
          break;
        }
        // The target node is shared, not copied, so one node can have several parents. It is
        // already complete, hence its height can be used at once.
        const Node* target = it->second;
        doc.has_aliases_ = true;
        if (!stack.empty()) {
          Node* parent = stack.back().node;
          pending.push_back(target);
          parent->height = std::max(parent->height, target->height + 1);
          if (parent->height > kMaxDepth) {
            failure = Error(
                util::Sprintf("yaml: line %d: nesting deeper than %d levels", line, kMaxDepth));
          }
        } else {
          doc.root_ = target;
        }
        break;
      }
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (failure) return *failure;
  // Set only now because children_ may reallocate while it grows; until then a collection knows
  // just the index of its first child.
  for (Node& node : doc.nodes_) {
    if (node.kind != NodeKind::kScalar)
      node.children.data_ = doc.children_.data() + node.first_child;
  }
  // Must follow the loop above, since the check walks the children. Without aliases each node
  // appears once and cannot multiply the text.
  if (doc.has_aliases_ && doc.root_ != nullptr) {
    if (Status bounded = CheckExpansion(*doc.root_, text.size()); !bounded.ok()) {
      return bounded.error();
    }
  }
  return doc;
}

// Limits the text a document stands for once its aliases are written out. Small documents may
// always expand to 1 MiB, larger ones in proportion to their size, and none beyond
// kMaxExpandedBytes.
Status CheckExpansion(const Node& root, size_t text_size) {
  const uint64_t limit = std::min<uint64_t>(
      kMaxExpandedBytes, std::max<uint64_t>(1u << 20, kMaxExpansion * text_size));
  if (ExpandedSize(root, limit) <= limit) return Ok();
  return Error(util::Sprintf(
      "yaml: document expands to more than %d bytes through its aliases (at most %d times "
      "its size, and %d MiB)",
      static_cast<long long>(limit), static_cast<int>(kMaxExpansion),
      static_cast<int>(kMaxExpandedBytes >> 20)));
}

// Gives the line where the first offending scalar starts, or 0 when there is none; a found line is
// raised to at least 1 to keep the two apart. Binary scalars are judged by their decoded bytes,
// and those that do not decode are passed over.
int Document::FirstInvalidUtf8Line() const {
  for (const Node& node : nodes_) {
    if (node.kind != NodeKind::kScalar) continue;
    if (node.tag == ScalarTag::kBinary) {
      auto decoded = DecodeBase64(node.value);
      if (decoded.ok() && !golang::ValidUtf8(*decoded)) return std::max(node.line, 1);
    } else if (!golang::ValidUtf8(node.value)) {
      return std::max(node.line, 1);
    }
  }
  return 0;
}

// Counts scalar bytes as if each alias were a copy, keys included, and returns cap + 1 for
// anything larger. With a 10-byte scalar x, a list of three x is 30 and a list of three such lists
// 90, though x is sized once. The graph must have no cycles.
uint64_t ExpandedSize(const Node& root, uint64_t cap) {
  // Post-order over the tree, each shared node sized once; sums saturate
  // just above `cap`.
  std::unordered_map<const Node*, uint64_t> sizes;
  std::vector<std::pair<const Node*, bool>> stack = {{&root, false}};
  // Both operands are at most cap + 1, so the sum cannot wrap for caps below 2^63 - 1.
  auto add = [cap](uint64_t a, uint64_t b) { return std::min(cap + 1, a + b); };
  while (!stack.empty()) {
    auto [node, children_done] = stack.back();
    stack.pop_back();
    // A shared node can be pushed by several parents before it is sized; the later visits end
    // here.
    if (sizes.count(node)) continue;
    if (node->kind == NodeKind::kScalar) {
      sizes[node] = std::min<uint64_t>(cap + 1, node->value.size());
      continue;
    }
    if (!children_done) {
      // Goes back under its children, so it is popped again only after all of them have a size.
      stack.emplace_back(node, true);
      for (const Node* child : node->children) {
        if (!sizes.count(child)) stack.emplace_back(child, false);
      }
      continue;
    }
    uint64_t total = 0;
    for (const Node* child : node->children) total = add(total, sizes[child]);
    sizes[node] = total;
  }
  return sizes[&root];
}

// Lists the key and value pairs with merges applied, the mapping's own first. With a base of {a:
// 1, b: 2}, the mapping {<<: *base, b: 3} gives b: 3, then a: 1. Without a merge key the pairs are
// taken as they stand, duplicates included.
void MappingPairs(const Node& mapping, std::vector<Pair>* pairs) {
  pairs->clear();
  const auto& c = mapping.children;
  if (!mapping.has_merge) {
    pairs->reserve(c.size() / 2);
    for (size_t i = 0; i + 1 < c.size(); i += 2) pairs->emplace_back(c[i], c[i + 1]);
    return;
  }
  std::vector<const Node*> sources;
  std::unordered_set<std::string> seen;
  // Sources are only collected in this pass, so an own key takes precedence even when it is
  // written after "<<".
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i]->IsMergeKey()) {
      const Node* v = c[i + 1];
      if (v->kind == NodeKind::kSequence) {
        for (const Node* item : v->children) sources.push_back(item);
      } else {
        sources.push_back(v);
      }
      continue;
    }
    pairs->emplace_back(c[i], c[i + 1]);
    if (c[i]->kind == NodeKind::kScalar) seen.insert(std::string(c[i]->value));
  }
  // Earlier merge sources win over later ones; the mapping's own keys win
  // over all of them. Merges of merges are applied one level at a time.
  for (const Node* source : sources) {
    // A merge value that is not a mapping is skipped without an error.
    if (source->kind != NodeKind::kMapping) continue;
    std::vector<Pair> inner;
    // The recursion applies the source's own merges first; its depth is bounded because node
    // heights are.
    MappingPairs(*source, &inner);
    for (const auto& [k, v] : inner) {
      // Keys that are collections are not compared, so they neither hide others nor are hidden.
      if (k->kind == NodeKind::kScalar && !seen.insert(std::string(k->value)).second) continue;
      pairs->emplace_back(k, v);
    }
  }
}

// Sixteen visits per node, with a floor: 1000 nodes allow 100000 visits, 10000 nodes allow 160000.
size_t VisitBudget(const Document& doc) { return std::max<size_t>(100000, doc.node_count() * 16); }

// Converts the subtree recursively. The budget is shared by the whole walk and drops by one for
// each value visited; an aliased node costs again at each use, so heavy sharing ends in an error
// instead of a huge result.
Result<nlohmann::json> ToJson(const Node& node, size_t* budget) {
  if (*budget == 0) return Error("yaml: document contains excessive aliasing");
  --*budget;
  switch (node.kind) {
    case NodeKind::kScalar: {
      auto s = Resolve(node);
      if (!s.ok()) return s.error();
      switch (s->kind) {
        case Scalar::Kind::kNull: return nlohmann::json(nullptr);
        case Scalar::Kind::kBool: return nlohmann::json(s->boolean);
        case Scalar::Kind::kInt: return nlohmann::json(s->integer);
        case Scalar::Kind::kUint: return nlohmann::json(s->unsigned_integer);
        case Scalar::Kind::kFloat: return nlohmann::json(s->floating);
        case Scalar::Kind::kString:
          if (node.tag == ScalarTag::kBinary) {
            auto decoded = DecodeBase64(node.value);
            if (!decoded.ok()) return decoded.error();
            return nlohmann::json(*decoded);
          }
          return nlohmann::json(std::string(node.value));
      }
      return nlohmann::json(nullptr);
    }
    case NodeKind::kSequence: {
      nlohmann::json array = nlohmann::json::array();
      // Reserves on the underlying vector, as the JSON type has no reserve of its own.
      array.get_ref<nlohmann::json::array_t&>().reserve(node.children.size());
      for (const Node* child : node.children) {
        auto v = ToJson(*child, budget);
        if (!v.ok()) return v.error();
        array.push_back(std::move(*v));
      }
      return array;
    }
    case NodeKind::kMapping: {
      nlohmann::json object = nlohmann::json::object();
      std::optional<Error> failure;
      // The callback answers only with a bool, so an error is carried out through `failure`.
      ForEachPair(node, [&](const Node& k, const Node& v) {
        if (k.kind != NodeKind::kScalar) {
          failure =
              Error(util::Sprintf("yaml: line %d: invalid map key: %s", k.line, k.ShortTag()));
          return false;
        }
        auto value = ToJson(v, budget);
        if (!value.ok()) {
          failure = value.error();
          return false;
        }
        // The key is its raw text, not its resolved value: 1 becomes "1" and ~ becomes "~". A key
        // seen again overwrites the earlier value.
        object[std::string(k.value)] = std::move(*value);
        return true;
      });
      if (failure) return *failure;
      return object;
    }
  }
  return nlohmann::json(nullptr);
}

}  // namespace vtr::yaml
