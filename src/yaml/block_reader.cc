/*
 * Parses block style YAML line by line into a document's node tree, and answers false as soon as
 * it meets something it does not handle. Run refuses unwanted characters, splits the text into
 * lines and hands lines with content to Entry, which closes and opens collections by column until
 * the right one is on top of the stack. SeqItem, MapEntry, Value and Literal then read the rest of
 * the line; Literal also moves the shared line cursor past its own lines. Children gather in one
 * pending list and move to the document when their collection closes. A failed reading leaves the
 * document half built.
 */
#include "yaml/block_reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "golang/utf8.h"
#include "yaml/text.h"

namespace vtr::yaml::internal {

class BlockReader {
 public:
  BlockReader(std::string_view text, Document* doc, ItemSink* items)
      : text_(text), doc_(doc), items_(items) {}

  bool Run() {
    if (!CharactersAllowed()) return false;
    SplitLines();
    // The scalars of a short text (one case read alone) fit a block of its
    // size: escapes make a text at most half again as long.
    if (doc_->block_left_ == 0 && text_.size() < 8 * 1024) {
      const size_t block = text_.size() + text_.size() / 2 + 16;
      doc_->text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      doc_->block_free_ = doc_->text_blocks_.back().get();
      doc_->block_left_ = block;
    }
    for (line_ = 0; line_ < lines_.size();) {
      const Line& l = lines_[line_];
      std::string_view content = Content(l);
      if (content.empty() || content[0] == '#') {
        ++line_;
        continue;
      }
      // The markers count only in column 0. The test goes by prefix, so a key such as ---a is
      // given up as well.
      if (l.indent == 0 &&
          (content.substr(0, 3) == "---" || content.substr(0, 3) == "..." || content[0] == '%')) {
        return false;
      }
      // line_ moves on before Entry runs, because Literal reads on from line_ and leaves it at the
      // first line after its block.
      const size_t current = line_++;
      entry_begin_ = l.begin;
      if (!Entry(static_cast<int>(current) + 1, l.indent, content)) return false;
    }
    // Collections still open end with the text, so an item closed here gets the text's size as its
    // end. A text of blanks and comments leaves the stack empty and the root unset, and still
    // succeeds.
    entry_begin_ = text_.size();
    while (!stack_.empty()) {
      if (!Close()) return false;
    }
    // Child pointers are set last: children_ may move its storage as it grows, so until now a
    // collection is known by the offset first_child and a size.
    for (Node& node : doc_->nodes_) {
      if (node.kind != NodeKind::kScalar) {
        node.children.data_ = doc_->children_.data() + node.first_child;
      }
    }
    return true;
  }

 private:
  struct Line {
    size_t begin;  // first byte
    size_t end;    // one past the last byte, line break excluded
    bool has_break;
    int indent;  // leading blanks
  };
  // How far the document had grown when an item began: what is given back
  // once the item went to the sink.
  struct Mark {
    size_t nodes = 0;
    size_t children = 0;
    size_t text_blocks = 0;
    char* block_free = nullptr;
    size_t block_left = 0;
    ItemPlace place;  // its end is known when it closes
  };
  struct Frame {
    Node* node;
    bool is_map;
    int indent;
    // Index in pending_ of this collection's first child. While the frame is on top of the stack,
    // its children run from here to the end of pending_.
    size_t first_pending;
    bool pending = false;  // a key or "-" still waiting for its value
    int pending_line = 0;
    // The dashes stand in the same column as the key that holds the sequence, so a key in that
    // column ends the sequence instead of being malformed.
    bool indentless = false;
    bool items = false;                       // the root's "items" sequence, read for the sink
    std::optional<Mark> item = std::nullopt;  // an entry of it, going to the sink
  };

  // Only characters libyaml takes without question: printable ones and
  // line feeds. Tabs, carriage returns, the YAML 1.1 line breaks (U+0085,
  // U+2028, U+2029) and byte order marks go to libyaml.
  bool CharactersAllowed() const {
    for (size_t i = 0; i < text_.size();) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c < 0x80) {
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        ++i;
        continue;
      }
      uint32_t r;
      size_t n = golang::DecodeRune(text_.substr(i), &r);
      // DecodeRune reports a malformed byte as kRuneError of width 1. A real U+FFFD in the text is
      // three bytes wide and passes.
      if (r == golang::kRuneError && n == 1) return false;
      if (r < 0xA0 || r == 0x2028 || r == 0x2029 || (r >= 0xD800 && r < 0xE000) || r == 0xFEFF ||
          r == 0xFFFE || r == 0xFFFF) {
        return false;
      }
      i += n;
    }
    return true;
  }

  void SplitLines() {
    lines_.reserve(std::count(text_.begin(), text_.end(), '\n') + 1);
    size_t begin = 0;
    // A text that ends in a line feed gives no extra empty line, since begin then equals the size.
    // Indentation counts spaces alone; tabs were refused before.
    while (begin < text_.size()) {
      size_t end = text_.find('\n', begin);
      const bool has_break = end != std::string_view::npos;
      if (!has_break) end = text_.size();
      int indent = 0;
      while (begin + indent < end && text_[begin + indent] == ' ') ++indent;
      lines_.push_back({begin, end, has_break, indent});
      begin = end + 1;
    }
  }

  std::string_view Content(const Line& l) const {
    return text_.substr(l.begin + l.indent, l.end - l.begin - l.indent);
  }

  // Needs a non-empty s. The blank or the end after the dash tells an item from a plain scalar
  // such as -5.
  static bool IsSeqItem(std::string_view s) {
    return s[0] == '-' && (s.size() == 1 || s[1] == ' ');
  }

  // ---- the tree ----

  Node* NewNode(NodeKind kind, int line) {
    Node& n = doc_->nodes_.emplace_back();
    n.kind = kind;
    n.line = line;
    return &n;
  }

  Node* NewScalar(std::string_view value, bool plain, int line) {
    // The bytes go through the document's Store because value may view a local string of the
    // caller, which is gone when that returns. A quoted or literal scalar is tagged as a string
    // whatever it holds; a plain one is left to be resolved.
    Node* n = NewNode(NodeKind::kScalar, line);
    n->tag = plain ? ScalarTag::kResolve : ScalarTag::kStr;
    n->value = doc_->Store(value.data(), value.size());
    return n;
  }

  void Attach(const Node* node) {
    // Keys and values of a mapping alternate in pending_, so an even count before the push means
    // that node is a key. After a: 1 the count is 2, and the next node is tested as a merge key;
    // the value after it, at count 3, is not.
    Frame& top = stack_.back();
    if (top.is_map && (pending_.size() - top.first_pending) % 2 == 0 && node->IsMergeKey()) {
      top.node->has_merge = true;
    }
    pending_.push_back(node);
    top.pending = false;
    if (node->kind == NodeKind::kScalar) top.node->height = std::max(top.node->height, 2);
  }

  bool Open(bool seq, int indent, int line, bool indentless = false) {
    // The limit also bounds the recursion of SeqItem, which opens a frame for each further dash in
    // a run such as - - - a.
    if (stack_.size() >= 900) return false;
    std::optional<Mark> item;
    // The mark must be taken before NewNode, so that rolling back drops the item's own node too.
    // For a line that begins at byte 100 and reads "  - id: 1", indent is 4 and the place begins
    // at 104, on the "i".
    if (!stack_.empty() && stack_.back().items) {
      item = Mark{.nodes = doc_->nodes_.size(),
                  .children = doc_->children_.size(),
                  .text_blocks = doc_->text_blocks_.size(),
                  .block_free = doc_->block_free_,
                  .block_left = doc_->block_left_,
                  .place = {.begin = lines_[line - 1].begin + indent}};
    }
    // With just the root on the stack, a sequence opens as the value of a waiting root key, and
    // that key is then the last pending node.
    const bool items = items_ != nullptr && seq && stack_.size() == 1 && stack_[0].is_map &&
                       !pending_.empty() && pending_.back()->value == "items";
    Node* n = NewNode(seq ? NodeKind::kSequence : NodeKind::kMapping, line);
    if (stack_.empty()) {
      // The first collection was closed and another one starts further left, as in "  a: 1"
      // followed by "b: 2" in column 0.
      if (doc_->root_ != nullptr) return false;
      doc_->root_ = n;
    } else {
      Attach(n);
    }
    // Built after Attach, so that first_pending lies past the new node, which is a child of the
    // parent and not of itself.
    Frame frame{n, !seq, indent, pending_.size()};
    frame.indentless = indentless;
    frame.items = items;
    frame.item = item;
    stack_.push_back(frame);
    return true;
  }

  // Hands an item just closed to the sink, then gives its nodes back.
  bool Hand(const Node* node, const Mark& mark) {
    // The sink reads the item before Run's final pass, so the child pointers of its nodes are set
    // here.
    for (size_t i = mark.nodes; i < doc_->nodes_.size(); ++i) {
      Node& n = doc_->nodes_[i];
      if (n.kind != NodeKind::kScalar) n.children.data_ = doc_->children_.data() + n.first_child;
    }
    ItemPlace place = mark.place;
    place.end = entry_begin_;
    const bool taken = items_->Item(*node, doc_->nodes_.size() - mark.nodes, place);
    // The item is the last pending child of the sequence. It leaves the list before its node is
    // destroyed, or Close would later copy a dangling pointer.
    pending_.pop_back();
    // Going back to the mark takes nothing from the collections still open: their children wait in
    // pending_ and reach children_ when they close.
    doc_->nodes_.resize(mark.nodes);
    doc_->children_.resize(mark.children);
    doc_->text_blocks_.resize(mark.text_blocks);
    doc_->block_free_ = mark.block_free;
    doc_->block_left_ = mark.block_left;
    return taken;
  }

  // The empty value of a key or "-" without one, placed on its line.
  void FillPendingNull(Frame& top) {
    // This push bypasses Attach, so the height and the pending flag are brought up to date here.
    pending_.push_back(NewScalar(std::string_view(), true, top.pending_line));
    top.node->height = std::max(top.node->height, 2);
    top.pending = false;
  }

  bool Close() {
    Frame& frame = stack_.back();
    // Moves the frame's slice of pending_ to the end of children_, so that the children of one
    // node lie side by side. For "a:" with "b: 1" nested below, the inner mapping closes first and
    // takes offsets 0 and 1, then the outer one takes 2 and 3 for its key and the inner mapping.
    if (frame.pending) FillPendingNull(frame);
    Node* node = frame.node;
    node->first_child = doc_->children_.size();
    node->children.size_ = pending_.size() - frame.first_pending;
    doc_->children_.insert(doc_->children_.end(), pending_.begin() + frame.first_pending,
                           pending_.end());
    pending_.resize(frame.first_pending);
    // Copied before the pop, which destroys the frame.
    const std::optional<Mark> item = frame.item;
    stack_.pop_back();
    // A height is final once its collection closes, so the limit is tested here before the height
    // passes to the parent. This includes an item about to be dropped, which still counts toward
    // the depth.
    if (node->height > kMaxDepth) return false;
    if (!stack_.empty()) {
      Node* parent = stack_.back().node;
      parent->height = std::max(parent->height, node->height + 1);
    }
    return item ? Hand(node, *item) : true;
  }

  // ---- entries ----

  bool Entry(int line, int col, std::string_view content) {
    const bool seq_item = IsSeqItem(content);
    // Each round opens a collection and stops, settles one waiting value, closes one collection,
    // or decides. After the loop the top of the stack is the collection that this line belongs to.
    for (;;) {
      if (stack_.empty()) {
        if (!Open(seq_item, col, line)) return false;
        break;
      }
      Frame& top = stack_.back();
      if (top.pending) {
        if (col > top.indent) {
          if (!Open(seq_item, col, line)) return false;
          break;
        }
        // A dash in the column of a key still waiting for its value opens the key's sequence, as
        // in "a:" followed by "- x".
        if (col == top.indent && top.is_map && seq_item) {
          if (!Open(true, col, line, true)) return false;
          break;
        }
        FillPendingNull(top);
        continue;
      }
      if (col < top.indent) {
        if (!Close()) return false;
        continue;
      }
      // A deeper line with nothing waiting for a value would continue a scalar over several lines,
      // or is malformed.
      if (col > top.indent) return false;
      if (top.is_map && !seq_item) break;
      if (!top.is_map && seq_item) break;
      // After "a:" and "- x", the line "b: 1" closes the sequence in its own column, and the next
      // round finds the mapping.
      if (!top.is_map && top.indentless && !seq_item) {
        if (!Close()) return false;
        continue;
      }
      return false;
    }
    return seq_item ? SeqItem(line, col, content) : MapEntry(line, col, content);
  }

  bool SeqItem(int line, int col, std::string_view content) {
    size_t spaces = 0;
    while (1 + spaces < content.size() && content[1 + spaces] == ' ') ++spaces;
    std::string_view rest = content.substr(1 + spaces);
    if (rest.empty() || rest[0] == '#') {
      if (!rest.empty() && spaces == 0) return false;
      stack_.back().pending = true;
      stack_.back().pending_line = line;
      return true;
    }
    // What follows the dash sets the column for its siblings: "-   a: 1" in column 2 gives 2 + 1 +
    // 3 = 6, and further keys of that mapping must stand in column 6.
    const int rest_col = col + 1 + static_cast<int>(spaces);
    if (IsSeqItem(rest)) {
      if (!Open(true, rest_col, line)) return false;
      return SeqItem(line, rest_col, rest);
    }
    size_t after = 0;
    std::string key;
    bool plain = false;
    // A trial whose results are dropped, as MapEntry parses the key again. Failing here only means
    // that the entry may be a scalar, which Value decides.
    if (Key(rest, &key, &plain, &after)) {
      if (!Open(false, rest_col, line)) return false;
      return MapEntry(line, rest_col, rest);
    }
    return Value(line, rest, stack_.back().indent);
  }

  bool MapEntry(int line, int col, std::string_view content) {
    std::string key;
    bool plain = false;
    size_t after = 0;
    if (!Key(content, &key, &plain, &after)) return false;
    Attach(NewScalar(key, plain, line));
    // Set after Attach, which clears the flag. It stays set when the line ends here, and the
    // following lines or FillPendingNull supply the value.
    stack_.back().pending = true;
    stack_.back().pending_line = line;
    std::string_view rest = content.substr(after);
    size_t spaces = 0;
    while (spaces < rest.size() && rest[spaces] == ' ') ++spaces;
    rest = rest.substr(spaces);
    if (rest.empty()) return true;
    if (rest[0] == '#') return spaces > 0;
    return Value(line, rest, col);
  }

  // A mapping key at the start of `s`, with the ":" after it. `after` is
  // the offset just past the ":".
  bool Key(std::string_view s, std::string* key, bool* plain, size_t* after) {
    size_t end;
    if (s[0] == '\'' || s[0] == '"') {
      if (!Quoted(s, key, &end)) return false;
      while (end < s.size() && s[end] == ' ') ++end;
      if (end >= s.size() || s[end] != ':') return false;
      if (end + 1 < s.size() && s[end + 1] != ' ') return false;
      *plain = false;
      *after = end + 1;
      return key->size() <= 1000;
    }
    if (!PlainStart(s)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '#' && i > 0 && s[i - 1] == ' ') return false;
      // A colon ends the key only before a blank or the end, so "a:b: 1" has the key "a:b". For "a
      // b : c" the colon is at 4, k steps back to 3, the key is "a b" and after is 5.
      if (s[i] == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) {
        size_t k = i;
        while (k > 0 && s[k - 1] == ' ') --k;
        if (k == 0 || k > 1000) return false;
        key->assign(s.substr(0, k));
        *plain = true;
        *after = i + 1;
        return true;
      }
    }
    return false;
  }

  // Whether a plain scalar may begin with s (block context).
  static bool PlainStart(std::string_view s) {
    // These three are indicators just before a blank or the end, so -5 and :a may start a plain
    // scalar.
    if (s[0] == '-' || s[0] == '?' || s[0] == ':') return s.size() > 1 && s[1] != ' ';
    return !IsPlainStartIndicator(static_cast<unsigned char>(s[0]));
  }

  // Nothing but blanks and a comment may follow a value.
  static bool OnlyCommentAfter(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) return true;
    // The comment sign needs a blank before it; directly after a closing quote it is refused.
    return s[i] == '#' && i > 0;
  }

  bool Value(int line, std::string_view v, int parent_indent) {
    switch (v[0]) {
      case '|': return Literal(line, v, parent_indent);
      case '\'':
      case '"': {
        std::string value;
        size_t end;
        if (!Quoted(v, &value, &end) || !OnlyCommentAfter(v.substr(end))) return false;
        Attach(NewScalar(value, false, line));
        return true;
      }
      case '[':
      case '{': {
        // Only the empty forms with nothing between the brackets are read here, so the node gets
        // no frame and its child count stays as it was created.
        if (v.size() < 2 || v[1] != (v[0] == '[' ? ']' : '}')) return false;
        if (!OnlyCommentAfter(v.substr(2))) return false;
        Node* n = NewNode(v[0] == '[' ? NodeKind::kSequence : NodeKind::kMapping, line);
        n->first_child = doc_->children_.size();
        Attach(n);
        stack_.back().node->height = std::max(stack_.back().node->height, 2);
        return true;
      }
      default: break;
    }
    if (!PlainStart(v)) return false;
    size_t end = v.size();
    // For "a#b # c" the sign at 1 follows a letter and is text, the one at 4 follows a blank and
    // ends the scalar, and trimming leaves "a#b".
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '#' && i > 0 && v[i - 1] == ' ') {
        end = i;
        break;
      }
      // A second key on the line, as in "a: b: c", is not a value.
      if (v[i] == ':' && (i + 1 == v.size() || v[i + 1] == ' ')) return false;
    }
    while (end > 0 && v[end - 1] == ' ') --end;
    Attach(NewScalar(v.substr(0, end), true, line));
    return true;
  }

  // A quoted scalar on one line; `end` is the offset past the closing quote.
  static bool Quoted(std::string_view s, std::string* out, size_t* end) {
    out->clear();
    const char quote = s[0];
    for (size_t i = 1; i < s.size(); ++i) {
      char c = s[i];
      if (quote == '\'') {
        if (c == '\'') {
          // Two single quotes in a row stand for one; a lone one closes the scalar.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            out->push_back('\'');
            ++i;
            continue;
          }
          *end = i + 1;
          return true;
        }
        out->push_back(c);
        continue;
      }
      if (c == '"') {
        *end = i + 1;
        return true;
      }
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (++i >= s.size()) return false;
      int hex = 0;
      switch (s[i]) {
        case '0': out->push_back('\0'); break;
        case 'a': out->push_back('\a'); break;
        case 'b': out->push_back('\b'); break;
        case 't': out->push_back('\t'); break;
        case 'n': out->push_back('\n'); break;
        case 'v': out->push_back('\v'); break;
        case 'f': out->push_back('\f'); break;
        case 'r': out->push_back('\r'); break;
        case 'e': out->push_back('\x1B'); break;
        case ' ': out->push_back(' '); break;
        case '"': out->push_back('"'); break;
        case '/': out->push_back('/'); break;
        case '\\': out->push_back('\\'); break;
        case 'N': *out += "\xC2\x85"; break;
        case '_': *out += "\xC2\xA0"; break;
        // Two bytes written become three here and for P, the largest growth among the escapes, on
        // which the block size in Run rests.
        case 'L': *out += "\xE2\x80\xA8"; break;
        case 'P': *out += "\xE2\x80\xA9"; break;
        case 'x': hex = 2; break;
        case 'u': hex = 4; break;
        case 'U': hex = 8; break;
        default: return false;
      }
      if (hex == 0) continue;
      // The digits occupy i + 1 to i + hex, and the last one must still lie inside s. Eight digits
      // just fill the 32 bits of r, so the sum cannot overflow.
      if (i + hex >= s.size()) return false;
      uint32_t r = 0;
      for (int k = 1; k <= hex; ++k) {
        char h = s[i + k];
        int d = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        r = r * 16 + static_cast<uint32_t>(d);
      }
      if ((r >= 0xD800 && r < 0xE000) || r > 0x10FFFF) return false;
      *out += golang::EncodeRune(r);
      // Stops on the last digit; the loop's own step moves past it.
      i += hex;
    }
    return false;  // no closing quote on this line
  }

  // A literal block scalar; its lines follow the current one.
  bool Literal(int line, std::string_view header, int parent_indent) {
    int increment = 0;
    char chomp = 0;
    size_t i = 1;
    // The indentation digit and the chomping sign may come in either order, each at most once, so
    // |2- and |-2 mean the same.
    for (int k = 0; k < 2 && i < header.size(); ++k) {
      char c = header[i];
      if (c >= '1' && c <= '9' && increment == 0) {
        increment = c - '0';
        ++i;
      } else if ((c == '+' || c == '-') && chomp == 0) {
        chomp = c;
        ++i;
      }
    }
    if (!OnlyCommentAfter(header.substr(i)) || (i < header.size() && header[i] != ' ')) {
      return false;
    }
    int indent;
    if (increment != 0) {
      indent = parent_indent + increment;
    } else {
      int blank_spaces = 0;
      size_t j = line_;
      // The first line with text sets the indentation. Blank lines before it may not hold more
      // spaces than it has, and a block without text is given up.
      while (j < lines_.size() && Content(lines_[j]).empty()) {
        blank_spaces = std::max(blank_spaces, lines_[j].indent);
        ++j;
      }
      if (j == lines_.size()) return false;
      indent = lines_[j].indent;
      if (indent <= parent_indent || blank_spaces > indent) return false;
    }
    std::string value;
    size_t j = line_;
    bool any_content = false;
    for (; j < lines_.size(); ++j) {
      const Line& l = lines_[j];
      const bool blank = Content(l).empty();
      if (!blank && l.indent < indent) break;
      // Spaces beyond the indentation are content even on a blank line: with indent 2, a line of
      // five spaces adds three.
      if (l.end - l.begin > static_cast<size_t>(indent)) {
        value.append(text_.substr(l.begin + indent, l.end - l.begin - indent));
        any_content = true;
      }
      if (l.has_break) value.push_back('\n');
    }
    if (!any_content) return false;
    line_ = j;
    size_t body = value.size();
    while (body > 0 && value[body - 1] == '\n') --body;
    const size_t trailing = value.size() - body;
    if (chomp == '-') {
      value.resize(body);
    } else if (chomp == 0) {
      // For "x" followed by two line feeds, body is 1 and trailing is 2: the default keeps one
      // line feed, "-" keeps none and "+" keeps both. A last line without a break gains none.
      value.resize(body + std::min<size_t>(trailing, 1));
    }
    Attach(NewScalar(value, false, line));
    return true;
  }

  std::string_view text_;
  Document* doc_;
  ItemSink* items_;
  std::vector<Line> lines_;
  size_t line_ = 0;
  size_t entry_begin_ = 0;  // where the line being read begins: where items close
  std::vector<Frame> stack_;
  // Shared by the open frames, each owning the stretch from its first_pending to that of the frame
  // above it.
  std::vector<const Node*> pending_;
};

bool ReadBlockSubset(std::string_view text, Document* doc, ItemSink* items) {
  BlockReader reader(text, doc, items);
  return reader.Run();
}

}  // namespace vtr::yaml::internal
