/*
 * Turns OutNode trees into YAML text and builds such trees from JSON. The Emit functions each
 * create a Writer, call one of its entry points and take the finished string. The Writer appends
 * to a single buffer whose end is the cursor, and its methods for mappings, sequences, entries and
 * items call each other with the column passed down. For text, ScalarText first picks a style by
 * what the text would read back as, then corrects it by what Analyze finds in the characters.
 * Double quotes are the last resort, since escapes let them hold any valid text.
 */
#include "yaml/emit.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "util/format.h"
#include "yaml/node.h"
#include "yaml/text.h"

namespace vtr::yaml {
namespace {

// Counted in bytes. A key of 128 bytes is still written as "key:", one of 129 takes the "? " form.
constexpr size_t kMaxSimpleKey = 128;

// Characters above U+FFFF do not count as printable, so a text with an emoji ends up in double
// quotes, with U+1F600 written as \U0001F600. Tab is not in the set either, and Analyze tests for
// it first.
bool IsPrintable(uint32_t r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF);
}
bool IsBreak(uint32_t r) {
  return r == '\r' || r == '\n' || r == 0x85 || r == 0x2028 || r == 0x2029;
}
bool IsBlankOrBreak(uint32_t r) { return r == ' ' || r == '\t' || IsBreak(r) || r == 0; }

// Words that YAML 1.1 readers take for booleans. CanUsePlain refuses them, so the text no is
// written in quotes.
bool IsOldBool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                                "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
  return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digit(i)) return false;
  ++i;
  while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // Two digits are taken when the first is at most 5, otherwise one. In "1:75" the group takes
    // just the 7, the 5 is left over and the final test fails, while "1:30" is consumed whole.
    if (digit(i) && s[i] <= '5' && digit(i + 1)) {
      i += 2;
    } else if (digit(i)) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
  }
  return i == s.size();
}

// Whether plain text would be read back as a timestamp.
bool IsTimestamp(std::string_view s) {
  // Reads at most max digits and leaves i after them, so a longer run fails at the separator
  // expected next. The largest max used is 9, which an int can hold.
  auto number = [&](size_t& i, size_t min, size_t max, int* value) {
    size_t start = i;
    *value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < max) {
      *value = *value * 10 + (s[i] - '0');
      ++i;
    }
    return i - start >= min;
  };
  size_t i = 0;
  int year, month, day;
  if (!number(i, 4, 4, &year) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!number(i, 1, 2, &month) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!number(i, 1, 2, &day)) return false;
  // The day is not checked against the month, so 2024-02-31 counts as a timestamp and is quoted. A
  // wrong yes costs a pair of quotes, a wrong no would change the type on reading.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (i == s.size()) return true;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
  ++i;
  int h, m, sec;
  if (!number(i, 1, 2, &h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!number(i, 1, 2, &m) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!number(i, 1, 2, &sec)) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int frac;
    if (!number(i, 1, 9, &frac)) return false;
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z' && i + 1 == s.size()) return true;
  // The offset may be written +01:00 or +0100; both of its parts need two digits.
  if (s[i] == '+' || s[i] == '-') {
    ++i;
    int oh, om;
    if (!number(i, 2, 2, &oh)) return false;
    if (i < s.size() && s[i] == ':') ++i;
    if (!number(i, 2, 2, &om)) return false;
    return i == s.size();
  }
  return false;
}

// Whether text written plain would read back as the same text.
bool CanUsePlain(std::string_view s) {
  // A text such as 12 resolves to something other than a string and so needs quotes to stay text.
  if (ResolvePlain(s).kind != Scalar::Kind::kString) return false;
  return !IsBase60Float(s) && !IsOldBool(s) && !IsTimestamp(s);
}

enum class Style { kPlain, kSingle, kDouble, kLiteral };

// Which styles can hold a text. Each starts as allowed and Analyze only takes permissions away;
// double quotes need no flag.
struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = true;
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

Analysis Analyze(const std::u32string& s) {
  Analysis a;
  // An empty text cannot be a literal block: Writer::Literal looks at the first and the last
  // character.
  if (s.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, flow_indicators = false;
  bool line_breaks = false, special = false, tabs = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false,
       break_space = false, space_break = false;
  bool previous_space = false, previous_break = false;
  // A text starting like a document marker is never written plain, wherever it would stand.
  if (s.size() >= 3 && ((s[0] == '-' && s[1] == '-' && s[2] == '-') ||
                        (s[0] == '.' && s[1] == '.' && s[2] == '.'))) {
    block_indicators = flow_indicators = true;
  }
  // The start and the end of the text count as whitespace, so a final colon is an indicator, as in
  // "a:".
  bool preceded_by_whitespace = true;
  bool followed_by_whitespace = s.size() < 2 || IsBlankOrBreak(s[1]);
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t c = s[i];
    const bool first = i == 0, last = i + 1 == s.size();
    if (first && IsPlainStartIndicator(c)) {
      flow_indicators = block_indicators = true;
    } else if (first) {
      switch (c) {
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) flow_indicators = block_indicators = true;
          break;
        default: break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}': flow_indicators = true; break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        // "a#b" may stay plain, while the sign in "a #b" would start a comment.
        case '#':
          if (preceded_by_whitespace) flow_indicators = block_indicators = true;
          break;
        default: break;
      }
    }
    if (c == '\t') {
      tabs = true;
    } else if (!IsPrintable(c)) {
      special = true;
    }
    if (IsBreak(c)) line_breaks = true;
    if (c == ' ') {
      if (first) leading_space = true;
      if (last) trailing_space = true;
      // break_space is a line that starts with a space, space_break a line that ends with one.
      // Both are seen through the previous character, so the flags are updated after the tests.
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(c)) {
      if (first) leading_break = true;
      if (last) trailing_break = true;
      if (previous_space) space_break = true;
      previous_break = true;
      previous_space = false;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = IsBlankOrBreak(c);
    // Prepares the next round, hence the look two ahead. In "a: b", at i = 0 this finds the blank
    // at 2, and the colon at 1 is then an indicator.
    followed_by_whitespace = i + 2 >= s.size() || IsBlankOrBreak(s[i + 2]);
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  // A line starting with a space or a text with tabs can still be a literal block, which keeps its
  // lines as they are. A space before a break rules that out as well, so "a \nb" ends in double
  // quotes.
  if (break_space) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || tabs || special) a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special) a.block_allowed = false;
  if (line_breaks) a.block_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  // Flow context is the stricter one: "a,b" may be plain in a block but not inside brackets.
  a.flow_plain_allowed = a.block_plain_allowed && !flow_indicators;
  return a;
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // ScalarText has checked the encoding before this runs, so no replacement character takes the
  // place of a bad byte.
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    i += golang::DecodeRune(s.substr(i), &r);
    out.push_back(r);
  }
  return out;
}

class Writer {
 public:
  explicit Writer(const Layout& layout = Layout(), bool in_flow = false,
                  Quotes prefer = Quotes::kAny)
      : layout_(layout), in_flow_(in_flow), prefer_(prefer) {}

  std::string Take() {
    // Ends the text with one line break unless it has one. The buffer is moved out, so a Writer is
    // good for one result.
    EnsureNewline();
    return std::move(out_);
  }

  void Document(const OutNode& root) {
    if (root.kind == OutNode::Kind::kMapping && !root.empty()) {
      Mapping(root, 0, false);
    } else if (root.kind == OutNode::Kind::kSequence && !root.empty()) {
      Sequence(root, 0, false);
    } else {
      Inline(root, 0, 0, false);
    }
  }

 private:
  void EnsureNewline() {
    // Adds nothing to an empty buffer, so output never starts with an empty line, and nothing
    // after a literal block that already ended its last line.
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
  }
  void StartLine(int indent) {
    EnsureNewline();
    out_.append(static_cast<size_t>(indent), ' ');
  }

  // A scalar or an empty collection written where the cursor stands.
  // `content_indent` is where a literal block's lines go.
  void Inline(const OutNode& node, int content_indent, int parent_indent, bool simple_key) {
    if (node.kind == OutNode::Kind::kMapping) {
      out_ += "{}";
      return;
    }
    if (node.kind == OutNode::Kind::kSequence) {
      out_ += "[]";
      return;
    }
    ScalarText(node, content_indent, parent_indent, simple_key);
  }

  // `parent_indent` is the indentation of the collection holding the scalar,
  // from which a literal block's indentation indicator counts.
  void ScalarText(const OutNode& node, int content_indent, int parent_indent, bool simple_key) {
    // Text made by OutNode::Plain goes out as it is; whoever built the node answers for its being
    // valid YAML.
    if (!node.is_text) {
      out_ += node.text;
      return;
    }
    const std::string& text = node.text;
    // Bytes that are not UTF-8 have no place in a YAML text, so they are written in base64 under
    // the binary tag.
    if (!golang::ValidUtf8(text)) {
      out_ += "!!binary ";
      out_ += EncodeBase64(text);
      return;
    }
    const std::u32string runes = Runes(text);
    Style style;
    if (text.find('\n') != std::string::npos) {
      style = Style::kLiteral;
    } else if (CanUsePlain(text) && text != "<<") {
      // A plain "<<" reads back as a merge key, and YAML 1.1 readers take
      // it for one even as a value.
      style = Style::kPlain;
    } else {
      style = Style::kDouble;
    }
    Analysis a = Analyze(runes);
    // Line and paragraph separators read back reliably only as escapes.
    if (std::any_of(runes.begin(), runes.end(),
                    [](uint32_t r) { return r == 0x2028 || r == 0x2029; })) {
      a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed = false;
    }
    // Text refused for its type, as yes, already has double quotes here. Text refused for its
    // characters, as "a: b", falls to single quotes, and from there to double if those cannot hold
    // it.
    if (style == Style::kPlain) {
      if (!(in_flow_ ? a.flow_plain_allowed : a.block_plain_allowed)) style = Style::kSingle;
      if (text.empty() && simple_key) style = Style::kSingle;
    }
    if (style == Style::kSingle && !a.single_quoted_allowed) style = Style::kDouble;
    if (style == Style::kLiteral) {
      // A literal block needs lines of its own, which neither a key before its colon nor a flow
      // collection gives. The line breaks then become \n escapes.
      if (!a.block_allowed || simple_key || in_flow_) style = Style::kDouble;
    }
    // Text replacing text the file quoted keeps its quotes where they hold it.
    if (style != Style::kLiteral && prefer_ == Quotes::kDouble) style = Style::kDouble;
    // Single quotes have no escapes and would fold line breaks, so the preference holds only for
    // one-line text that they can carry. The text 5 then becomes '5' instead of "5".
    if ((style == Style::kPlain || style == Style::kDouble) && prefer_ == Quotes::kSingle &&
        a.single_quoted_allowed && !a.multiline) {
      style = Style::kSingle;
    }
    switch (style) {
      case Style::kPlain: out_ += text; break;
      case Style::kSingle:
        out_.push_back('\'');
        for (char c : text) {
          if (c == '\'') out_.push_back('\'');
          out_.push_back(c);
        }
        out_.push_back('\'');
        break;
      case Style::kDouble: DoubleQuoted(runes); break;
      case Style::kLiteral: Literal(runes, content_indent, parent_indent); break;
    }
  }

  void DoubleQuoted(const std::u32string& runes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_.push_back('"');
    for (uint32_t c : runes) {
      if (!IsPrintable(c) || c == 0xFEFF || IsBreak(c) || c == '"' || c == '\\') {
        out_.push_back('\\');
        switch (c) {
          case 0x00: out_.push_back('0'); break;
          case 0x07: out_.push_back('a'); break;
          case 0x08: out_.push_back('b'); break;
          case 0x09: out_.push_back('t'); break;
          case 0x0A: out_.push_back('n'); break;
          case 0x0B: out_.push_back('v'); break;
          case 0x0C: out_.push_back('f'); break;
          case 0x0D: out_.push_back('r'); break;
          case 0x1B: out_.push_back('e'); break;
          case '"': out_.push_back('"'); break;
          case '\\': out_.push_back('\\'); break;
          case 0x85: out_.push_back('N'); break;
          case 0xA0: out_.push_back('_'); break;
          case 0x2028: out_.push_back('L'); break;
          case 0x2029: out_.push_back('P'); break;
          default: {
            int width;
            // The shortest of the three forms that fits is used, padded with zeros: U+0001 gives
            // \x01. The loop takes four bits at a time, the highest first.
            if (c <= 0xFF) {
              out_.push_back('x');
              width = 2;
            } else if (c <= 0xFFFF) {
              out_.push_back('u');
              width = 4;
            } else {
              out_.push_back('U');
              width = 8;
            }
            for (int k = width - 1; k >= 0; --k) out_.push_back(kHex[(c >> (4 * k)) & 15]);
          }
        }
      } else {
        out_ += golang::EncodeRune(c);
      }
    }
    out_.push_back('"');
  }

  void Literal(const std::u32string& runes, int content_indent, int parent_indent) {
    out_.push_back('|');
    // The indicator is the content's offset from the enclosing collection
    // (a fixed 4 would be unreadable inside sequences). Without it a first
    // line that starts with a blank, a tab or a break would not show where
    // the indentation ends.
    if (runes[0] == ' ' || runes[0] == '\t' || runes[0] == '\n') {
      // The offset has to lie between 1 and 9 to make one digit. Content in column 6 under a
      // collection in column 4 gives 2.
      out_.push_back(static_cast<char>('0' + (content_indent - parent_indent)));
    }
    const size_t n = runes.size();
    // A reader keeps one final line break by default. So "a" needs "-", "a\n" needs no sign and
    // "a\n\n" needs "+". A text that is a lone break needs "+" too, as it would otherwise read
    // back empty; testing n first keeps n - 2 in range.
    if (runes[n - 1] != '\n') {
      out_.push_back('-');
    } else if (n == 1 || runes[n - 2] == '\n') {
      out_.push_back('+');
    }
    out_.push_back('\n');
    bool at_line_start = true;
    for (uint32_t c : runes) {
      // Empty lines get no indentation, so the output has no trailing blanks there.
      if (c == '\n') {
        out_.push_back('\n');
        at_line_start = true;
        continue;
      }
      if (at_line_start) {
        out_.append(static_cast<size_t>(content_indent), ' ');
        at_line_start = false;
      }
      out_ += golang::EncodeRune(c);
    }
  }

  bool IsBlockCollection(const OutNode& node) {
    return node.kind != OutNode::Kind::kScalar && !node.empty();
  }

  void Mapping(const OutNode& node, int indent, bool inline_first) {
    // With inline_first the cursor already stands at column indent, just after a dash, so the
    // first entry goes on that line and the others start their own.
    for (size_t i = 0; i < node.keys.size(); ++i) {
      if (i > 0 || !inline_first) StartLine(indent);
      Entry(node.keys[i], node.values[i], indent);
    }
  }

  void Sequence(const OutNode& node, int indent, bool inline_first) {
    for (size_t i = 0; i < node.values.size(); ++i) {
      if (i > 0 || !inline_first) StartLine(indent);
      Item(node.values[i], indent);
    }
  }

 public:
  // A key at column `indent` (the cursor stands there) and its value.
  void Entry(const std::string& key, const OutNode& value, int indent) {
    OutNode key_node = OutNode::Text(key);
    const bool simple = key.size() <= kMaxSimpleKey && key.find('\n') == std::string::npos &&
                        key.find('\r') == std::string::npos;
    // A key with a line break or of great length cannot stand before its colon on one line. It is
    // written after "? ", and the colon starts a new line in the same column.
    if (simple) {
      ScalarText(key_node, MappingChild(indent), indent, true);
    } else {
      out_ += "? ";
      ScalarText(key_node, MappingChild(indent), indent, false);
      StartLine(indent);
    }
    AfterKey(value, indent);
  }

  // A sequence entry whose dash stands at column `indent` (the cursor
  // stands there).
  void Item(const OutNode& item, int indent) {
    out_ += "-";
    // An item_step of 2 gives "- " and puts the content two columns after the dash. It must be at
    // least 2, or the content would touch the dash.
    out_.append(static_cast<size_t>(layout_.item_step - 1), ' ');
    const int content = indent + layout_.item_step;
    if (IsBlockCollection(item)) {
      if (item.kind == OutNode::Kind::kMapping) {
        Mapping(item, content, true);
      } else {
        Sequence(item, content, true);
      }
    } else {
      Inline(item, content, indent, false);
    }
  }

  // The same, each on a line of its own indented to `indent`.
  void EntryLine(const std::string& key, const OutNode& value, int indent) {
    StartLine(indent);
    Entry(key, value, indent);
  }
  void ItemLine(const OutNode& item, int indent) {
    StartLine(indent);
    Item(item, indent);
  }

 public:
  // The colon after a key at column `indent`, and its value.
  void AfterKey(const OutNode& value, int indent) {
    out_.push_back(':');
    // No blank follows the colon here: the first child starts its own line, and a blank would be
    // left trailing.
    if (IsBlockCollection(value)) {
      if (value.kind == OutNode::Kind::kMapping) {
        Mapping(value, MappingChild(indent), false);
      } else {
        Sequence(value, SequenceChild(indent), false);
      }
    } else {
      out_.push_back(' ');
      Inline(value, MappingChild(indent), indent, false);
    }
  }

  // A non-empty collection's lines, the first one indented too.
  void Lines(const OutNode& node, int indent) {
    if (node.kind == OutNode::Kind::kMapping) {
      Mapping(node, indent, false);
    } else {
      Sequence(node, indent, false);
    }
  }

  // A scalar where the cursor stands; false when it needs a literal block.
  bool OneLine(const OutNode& node) {
    if (node.kind != OutNode::Kind::kScalar) {
      Inline(node, 0, 0, false);
      return true;
    }
    ScalarText(node, 0, 0, false);
    // For text in a flow collection this is always true, since line breaks are escaped there.
    // Elsewhere a text with breaks may have become a literal block, and the buffer is then of no
    // use.
    return out_.find('\n') == std::string::npos;
  }

  std::string TakeAsIs() { return std::move(out_); }

 private:
  int MappingChild(int indent) const {
    const int step = layout_.mapping_step;
    // Aligned columns are multiples of the step: from column 2 with step 4 the child goes to 4 *
    // (6 / 4) = 4, where the plain sum would give 6. From column 4 both give 8.
    return layout_.aligned ? step * ((indent + step) / step) : indent + step;
  }
  int SequenceChild(int indent) const {
    // An aligned layout uses the mapping step for sequences too, and sequence_step then has no
    // effect.
    const int step = layout_.aligned ? layout_.mapping_step : layout_.sequence_step;
    return layout_.aligned ? step * ((indent + step) / step) : indent + step;
  }

  Layout layout_;
  bool in_flow_;
  Quotes prefer_;
  std::string out_;
};

}  // namespace

OutNode OutNode::Text(std::string text) {
  // Marks the content as text, so that the writer quotes it where it would otherwise read back as
  // something else.
  OutNode n;
  n.is_text = true;
  n.text = std::move(text);
  return n;
}

OutNode OutNode::Plain(std::string text) {
  OutNode n;
  n.text = std::move(text);
  return n;
}

OutNode OutNode::Mapping() {
  OutNode n;
  n.kind = Kind::kMapping;
  return n;
}

OutNode OutNode::Sequence() {
  OutNode n;
  n.kind = Kind::kSequence;
  return n;
}

void OutNode::Add(std::string key, OutNode value) {
  // Keys and values are parallel lists and must grow together. A repeated key is not detected and
  // would be written twice.
  keys.push_back(std::move(key));
  values.push_back(std::move(value));
}

// Leaves keys empty, as a sequence uses values alone.
void OutNode::Push(OutNode item) { values.push_back(std::move(item)); }

void SortNaturally(OutNode* mapping) {
  // Sorts positions rather than entries, so that keys and values stay paired: keys b, a give the
  // order 1, 0. Nothing is moved until the sort is done, because the comparison reads the keys in
  // place. Equal keys keep their order.
  std::vector<size_t> order(mapping->keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return NaturalLess(mapping->keys[a], mapping->keys[b]);
  });
  std::vector<std::string> keys;
  std::vector<OutNode> values;
  keys.reserve(order.size());
  values.reserve(order.size());
  for (size_t i : order) {
    keys.push_back(std::move(mapping->keys[i]));
    values.push_back(std::move(mapping->values[i]));
  }
  mapping->keys = std::move(keys);
  mapping->values = std::move(values);
}

namespace {

std::optional<OutNode> FromJsonAt(const nlohmann::json& value, int depth) {
  // The root counts as depth 1. The limit also bounds the recursion, and a single value that is
  // too deep fails the whole conversion.
  if (depth > kMaxDepth) return std::nullopt;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return OutNode::Plain("null");
    case nlohmann::json::value_t::boolean:
      return OutNode::Plain(value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return OutNode::Plain(std::to_string(value.get<int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      // Kept apart from the signed case, as values above the int64 range, such as
      // 18446744073709551615, would turn negative there.
      return OutNode::Plain(std::to_string(value.get<uint64_t>()));
    case nlohmann::json::value_t::number_float: {
      double f = value.get<double>();
      // YAML has its own spellings for these values, which an ordinary number format would not
      // produce.
      if (std::isnan(f)) return OutNode::Plain(".nan");
      if (std::isinf(f)) return OutNode::Plain(f > 0 ? ".inf" : "-.inf");
      return OutNode::Plain(golang::FormatFloat(f, 'g', -1, 64));
    }
    // Being text and not plain, the JSON string "12" is written in quotes and stays a string.
    case nlohmann::json::value_t::string: return OutNode::Text(value.get<std::string>());
    case nlohmann::json::value_t::binary:
      // Bytes that happen to be valid UTF-8 come out as ordinary text; the others get the binary
      // tag when written.
      return OutNode::Text(std::string(value.get_binary().begin(), value.get_binary().end()));
    case nlohmann::json::value_t::array: {
      OutNode seq = OutNode::Sequence();
      for (const auto& item : value) {
        auto node = FromJsonAt(item, depth + 1);
        if (!node) return std::nullopt;
        seq.Push(std::move(*node));
      }
      return seq;
    }
    case nlohmann::json::value_t::object: {
      OutNode map = OutNode::Mapping();
      for (const auto& [k, v] : value.items()) {
        auto node = FromJsonAt(v, depth + 1);
        if (!node) return std::nullopt;
        map.Add(k, std::move(*node));
      }
      // Sorting happens at each level, after the children are converted, so the output does not
      // depend on the order in the JSON object.
      SortNaturally(&map);
      return map;
    }
  }
  return OutNode::Plain("null");
}

}  // namespace

Result<OutNode> FromJson(const nlohmann::json& value) {
  auto node = FromJsonAt(value, 1);
  if (!node) return Error(util::Sprintf("yaml: value nested deeper than %d levels", kMaxDepth));
  return std::move(*node);
}

std::string Emit(const OutNode& root) {
  // Uses the default layout. An empty mapping as root gives "{}" and a line break.
  Writer w;
  w.Document(root);
  return w.Take();
}

std::string EmitLines(const OutNode& node, int indent, const Layout& layout) {
  Writer w(layout);
  // An empty collection has no lines, and the result is then an empty string without a line break.
  w.Lines(node, indent);
  return w.Take();
}

std::string EmitEntryLines(const std::string& key, const OutNode& value, int indent,
                           const Layout& layout) {
  Writer w(layout);
  w.EntryLine(key, value, indent);
  return w.Take();
}

std::string EmitItemLines(const OutNode& item, int indent, const Layout& layout) {
  Writer w(layout);
  w.ItemLine(item, indent);
  return w.Take();
}

std::string EmitAfterKey(const OutNode& value, int indent, const Layout& layout) {
  Writer w(layout);
  // The result starts with the colon, so it can be put right behind a key already written in
  // column indent.
  w.AfterKey(value, indent);
  return w.Take();
}

std::optional<std::string> EmitOneLine(const OutNode& scalar, bool in_flow, Quotes prefer) {
  Writer w(Layout(), in_flow, prefer);
  if (!w.OneLine(scalar)) return std::nullopt;
  // Taken without a final line break, as the text goes into the middle of an existing line.
  return w.TakeAsIs();
}

bool operator==(const OutNode& a, const OutNode& b) {
  // Order counts: mappings with the same entries in another order are unequal. So are the text 1
  // and the plain number 1, which differ in is_text.
  return a.kind == b.kind && a.is_text == b.is_text && a.text == b.text && a.keys == b.keys &&
         a.values == b.values;
}

}  // namespace vtr::yaml
