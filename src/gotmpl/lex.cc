/*
 * Cuts template source into items, one per call of Next, switching between plain text and the
 * inside of {{ }} actions through state_. The range from start_ to pos_ is the item being read:
 * the Lex methods advance pos_, and Emit turns the range into an item and moves start_ up. Text
 * that is dropped, such as comments and trimmed blanks, moves start_ without an item. An error is
 * an item too and ends the stream, after which Next keeps answering end of input.
 */
#include "gotmpl/lex.h"

#include <algorithm>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::gotmpl {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
// Lies outside the range of Unicode, so it cannot be mistaken for a rune read from the input.
constexpr uint32_t kEof = 0xFFFFFFFF;

bool IsSpace(uint32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// Go's unicode.IsLetter/IsDigit, approximated outside ASCII: every
// printable rune beyond Latin-1 punctuation counts as a letter.
bool IsAlphaNumeric(uint32_t r) {
  if (r == '_') return true;
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  // The end of input must not count as a letter: NextRune returns it again and again, and the
  // loops over names would not stop.
  if (r == kEof) return false;
  if (r < 0xC0) return r == 0xAA || r == 0xB5 || r == 0xBA || r == 0xB2 || r == 0xB3 || r == 0xB9;
  if (r == 0xD7 || r == 0xF7) return false;
  if (r >= 0x2000 && r <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (r >= 0x3000 && r <= 0x303F) return r >= 0x3005 && r <= 0x3007;  // CJK punctuation
  if (r >= 0xFF00 && r <= 0xFF0F) return false;
  return golang::IsPrint(r);
}

// The minus needs a blank after it: "{{- 3}}" trims, while "{{-3}}" holds the number -3.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1]));
}
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

// Counts the blanks at the end of s, in bytes, so the result can be taken straight off pos_.
size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.size() - n;
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

int CountNewlines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// %#U of a rune: U+0041 'A'
std::string SharpU(uint32_t r) {
  // Eight hex digits at most, with "U+" and the null, make 11 bytes. Short values are padded to
  // four digits: U+0029 ')'.
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", r);
  std::string out = buf;
  if (golang::IsPrint(r)) out += " '" + golang::EncodeRune(r) + "'";
  return out;
}

}  // namespace

// The form of an item for messages. Long text is cut by runes, so a multi-byte character is not
// split: hello world! gives "hello worl"... with the dots outside the quotes.
std::string ItemString(const Item& item) {
  switch (item.type) {
    case ItemType::kEOF: return "EOF";
    case ItemType::kError: return std::string(item.value);
    default: break;
  }
  // Relies on the order of ItemType: the types after kKeyword are the keywords themselves.
  if (item.type > ItemType::kKeyword) return "<" + std::string(item.value) + ">";
  if (golang::RuneCount(item.value) > 10) {
    return golang::Quote(golang::TruncateRunes(item.value, 10)) + "...";
  }
  return golang::Quote(item.value);
}

// last_pos_ remembers where the rune began, so that one rune can be given back. At the end of
// input it equals pos_, and stepping back moves nothing.
uint32_t Lexer::NextRune() {
  if (pos_ >= input_.size()) {
    last_pos_ = pos_;
    return kEof;
  }
  unsigned char c = static_cast<unsigned char>(input_[pos_]);
  if (c < 0x80) {
    last_pos_ = pos_++;
    return c;
  }
  uint32_t r;
  size_t w = golang::DecodeRune(input_.substr(pos_), &r);
  last_pos_ = pos_;
  pos_ += w;
  return r;
}

// Decodes as NextRune does but leaves pos_ and last_pos_ alone, so a look ahead does not disturb a
// step back.
uint32_t Lexer::PeekRune() const {
  if (pos_ >= input_.size()) return kEof;
  unsigned char c = static_cast<unsigned char>(input_[pos_]);
  if (c < 0x80) return c;
  uint32_t r;
  golang::DecodeRune(input_.substr(pos_), &r);
  return r;
}

// Compares a single byte, which is enough because the sets passed in are ASCII.
bool Lexer::Accept(std::string_view valid) {
  if (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) {
    last_pos_ = pos_;
    ++pos_;
    return true;
  }
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  while (Accept(valid)) {
  }
}

// The item gets the line on which it starts; the line breaks inside it count for the items after
// it.
Item Lexer::Emit(ItemType type) {
  Item item;
  item.type = type;
  item.pos = static_cast<int32_t>(start_);
  item.line = line_;
  item.value = input_.substr(start_, pos_ - start_);
  line_ += CountNewlines(item.value);
  start_ = pos_;
  return item;
}

// Reports the position and line where the current item began, not where reading stopped. The
// message is kept in error_ so that item.value has text to refer to after this call returns.
Item Lexer::Errorf(std::string message) {
  Item item;
  item.type = ItemType::kError;
  item.pos = static_cast<int32_t>(start_);
  item.line = line_;
  error_ = std::move(message);
  item.value = error_;
  state_ = State::kDone;
  return item;
}

// The loop is there for comments, which change the state but yield no item; the caller does not
// notice them.
Item Lexer::Next() {
  for (;;) {
    switch (state_) {
      case State::kDone: {
        Item eof;
        eof.type = ItemType::kEOF;
        eof.pos = static_cast<int32_t>(input_.size());
        eof.line = line_;
        return eof;
      }
      case State::kText: {
        Item item = LexText();
        if (item.type == ItemType::kSpace) continue;  // nothing emitted
        return item;
      }
      case State::kInsideAction: {
        Item item = LexInsideAction();
        if (item.type == ItemType::kKeyword) continue;  // nothing emitted
        return item;
      }
    }
  }
}

// Answers kSpace when nothing was emitted and the state changed.
Item Lexer::LexText() {
  size_t x = input_.find(kLeftDelim, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      pos_ = x;
      size_t trim = 0;
      size_t delim_end = pos_ + kLeftDelim.size();
      if (HasLeftTrimMarker(input_.substr(delim_end))) {
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      // For "a \n" before "{{- b}}" the trim is 2: the item is "a", then pos_ goes back to the
      // delimiter, and the skipped line break is still counted.
      pos_ -= trim;
      Item item = Emit(ItemType::kText);
      pos_ += trim;
      // ignore the trimmed space
      line_ += CountNewlines(input_.substr(start_, pos_ - start_));
      start_ = pos_;
      // Text made up of trimmed blanks leaves an empty item, which is dropped in favour of the
      // delimiter.
      if (!item.value.empty()) return item;
    }
    return LexLeftDelim();
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    Item item = Emit(ItemType::kText);
    return item;
  }
  state_ = State::kDone;
  return Emit(ItemType::kEOF);
}

// Expects start_ and pos_ both at the opening delimiter.
Item Lexer::LexLeftDelim() {
  pos_ += kLeftDelim.size();
  bool trim = HasLeftTrimMarker(input_.substr(pos_));
  size_t after_marker = trim ? 2 : 0;
  // A comment must follow the delimiter or its trim marker directly. It is recognised before
  // anything is emitted, so no opening item appears for it.
  if (input_.substr(pos_ + after_marker).starts_with(kLeftComment)) {
    pos_ += after_marker;
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    start_ = pos_;
    return LexComment();
  }
  // Emitted before the marker is skipped, so the item's text is the bare delimiter with or without
  // trimming.
  Item item = Emit(ItemType::kLeftDelim);
  pos_ += after_marker;
  start_ = pos_;
  // Parentheses must balance within one action, so the count starts afresh here.
  paren_depth_ = 0;
  state_ = State::kInsideAction;
  return item;
}

Item Lexer::LexComment() {
  pos_ += kLeftComment.size();
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim;
  // Just "}}" or " -}}" may follow the end of the comment; any other character there, even a lone
  // blank, is an error.
  if (!AtRightDelim(&trim)) return Errorf("comment ends before closing delimiter");
  if (trim) pos_ += 2;
  pos_ += kRightDelim.size();
  if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
  // start_ is still at the comment's opening, so this counts the line breaks in the comment and in
  // the blanks trimmed after it.
  line_ += CountNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  state_ = State::kText;
  Item none;
  none.type = ItemType::kSpace;
  return none;
}

// Looks without moving pos_. `*trim` is set on every path, and when it is true the delimiter
// starts two bytes further on, after the blank and the minus.
bool Lexer::AtRightDelim(bool* trim) const {
  std::string_view rest = input_.substr(pos_);
  if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
    *trim = true;
    return true;
  }
  *trim = false;
  return rest.starts_with(kRightDelim);
}

// Call it when AtRightDelim holds at pos_; the answer is asked again here just to learn about
// trimming.
Item Lexer::LexRightDelim() {
  bool trim;
  AtRightDelim(&trim);
  // The blank and the minus are dropped first, so the item covers the delimiter alone. Blanks
  // after it are dropped once it has been emitted, which keeps them out of the next text item.
  if (trim) {
    pos_ += 2;
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    start_ = pos_;
  }
  pos_ += kRightDelim.size();
  Item item = Emit(ItemType::kRightDelim);
  if (trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    start_ = pos_;
  }
  state_ = State::kText;
  return item;
}

// Answers kKeyword when nothing was emitted.
Item Lexer::LexInsideAction() {
  bool trim;
  // Must come before any rune is read: otherwise the blank and minus of " -}}" would be taken as
  // items of their own.
  if (AtRightDelim(&trim)) {
    if (paren_depth_ == 0) return LexRightDelim();
    return Errorf("unclosed left paren");
  }
  uint32_t r = NextRune();
  if (r == kEof) return Errorf("unclosed action");
  if (IsSpace(r)) {
    Backup();
    return LexSpace();
  }
  switch (r) {
    case '=': return Emit(ItemType::kAssign);
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      return Emit(ItemType::kDeclare);
    case '|': return Emit(ItemType::kPipe);
    case '"': return LexQuote();
    case '`': return LexRawQuote();
    case '$':
      // A lone $ is a complete variable; with a name after it, as in $x, the whole is one item.
      if (AtTerminator()) return Emit(ItemType::kVariable);
      return LexFieldOrVariable(ItemType::kVariable);
    case '\'': return LexChar();
    case '.':
      if (pos_ < input_.size()) {
        char c = input_[pos_];
        // A dot before a digit starts a number, as in .5. Before another character it is a field
        // such as .Name, or the dot by itself.
        if (c < '0' || c > '9') return LexFieldOrVariable(ItemType::kField);
      }
      Backup();
      return LexNumber();
    case '(': ++paren_depth_; return Emit(ItemType::kLeftParen);
    case ')':
      --paren_depth_;
      // The count is checked at once, so a stray ")" is reported at its own place rather than at
      // the end of the action.
      if (paren_depth_ < 0) return Errorf("unexpected right paren " + SharpU(r));
      return Emit(ItemType::kRightParen);
    default: break;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return LexNumber();
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return LexIdentifier();
  }
  // Other printable ASCII, such as a comma, passes as a single-character item, and its meaning is
  // left to the reader of the items.
  if (r < 0x80 && golang::IsPrint(r)) return Emit(ItemType::kChar);
  return Errorf("unrecognized character in action: " + SharpU(r));
}

// Called with at least one blank at pos_, which is what allows looking one byte back below.
Item Lexer::LexSpace() {
  int spaces = 0;
  while (IsSpace(PeekRune())) {
    NextRune();
    ++spaces;
  }
  // A trim-marked closing delimiter has a minus after a space.
  std::string_view rest = input_.substr(pos_ - 1);
  if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
    // With several blanks before "-}}" the last one belongs to the trim marker. It is left unread,
    // the others become the space item, and the next call finds the delimiter.
    --pos_;  // before the space
    if (spaces == 1) return LexRightDelim();
  }
  return Emit(ItemType::kSpace);
}

Item Lexer::LexIdentifier() {
  for (;;) {
    uint32_t r = NextRune();
    if (IsAlphaNumeric(r)) continue;
    Backup();
    std::string_view word = input_.substr(start_, pos_ - start_);
    // r is the rune that ended the word: foo#bar fails with bad character U+0023 '#'.
    if (!AtTerminator()) return Errorf("bad character " + SharpU(r));
    static const struct {
      std::string_view word;
      ItemType type;
    } kKeywords[] = {
        {".", ItemType::kDot},
        {"block", ItemType::kBlock},
        {"break", ItemType::kBreak},
        {"continue", ItemType::kContinue},
        {"define", ItemType::kDefine},
        {"else", ItemType::kElse},
        {"end", ItemType::kEnd},
        {"if", ItemType::kIf},
        {"range", ItemType::kRange},
        {"nil", ItemType::kNil},
        {"template", ItemType::kTemplate},
        {"with", ItemType::kWith},
    };
    for (const auto& k : kKeywords) {
      if (k.word == word) {
        // While break_ok_ is off, these two words are ordinary identifiers.
        if ((k.type == ItemType::kBreak || k.type == ItemType::kContinue) && !break_ok_) {
          return Emit(ItemType::kIdentifier);
        }
        return Emit(k.type);
      }
    }
    if (word == "true" || word == "false") return Emit(ItemType::kBool);
    return Emit(ItemType::kIdentifier);
  }
}

// The leading $ or dot has been read already and becomes part of the item: .Name is one item, and
// .A.B makes two, since a dot ends a name.
Item Lexer::LexFieldOrVariable(ItemType type) {
  if (AtTerminator()) {
    return Emit(type == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
  }
  uint32_t r;
  for (;;) {
    r = NextRune();
    if (!IsAlphaNumeric(r)) {
      Backup();
      break;
    }
  }
  if (!AtTerminator()) return Errorf("bad character " + SharpU(r));
  return Emit(type);
}

// Tells whether a name may end here. Peeking leaves the terminator for the next item, and the
// closing delimiter needs its own test because it is two characters long.
bool Lexer::AtTerminator() const {
  uint32_t r = PeekRune();
  if (IsSpace(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(': return true;
    default: break;
  }
  return input_.substr(pos_).starts_with(kRightDelim);
}

Item Lexer::LexChar() {
  for (;;) {
    uint32_t r = NextRune();
    // Skips the character after a backslash, so an escaped quote does not end the constant. A line
    // break or the end of input does end it, with an error. Escapes are not decoded: the item
    // keeps the source text with its quotes.
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
      return Errorf("unterminated character constant");
    }
    if (r == kEof || r == '\n') return Errorf("unterminated character constant");
    if (r == '\'') break;
  }
  return Emit(ItemType::kCharConstant);
}

Item Lexer::LexQuote() {
  for (;;) {
    uint32_t r = NextRune();
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
      return Errorf("unterminated quoted string");
    }
    if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
    if (r == '"') break;
  }
  return Emit(ItemType::kString);
}

// Between backquotes a backslash has no meaning and line breaks are allowed, so the end of input
// is the one way to fail.
Item Lexer::LexRawQuote() {
  for (;;) {
    uint32_t r = NextRune();
    if (r == kEof) return Errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  return Emit(ItemType::kRawString);
}

Item Lexer::LexNumber() {
  if (!ScanNumber()) {
    return Errorf("bad number syntax: " + golang::Quote(input_.substr(start_, pos_ - start_)));
  }
  char sign = pos_ < input_.size() ? input_[pos_] : 0;
  // A sign right after a number must begin the imaginary part: 1+2i is one complex item, while 1+2
  // is an error.
  if (sign == '+' || sign == '-') {
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Errorf("bad number syntax: " + golang::Quote(input_.substr(start_, pos_ - start_)));
    }
    return Emit(ItemType::kComplex);
  }
  return Emit(ItemType::kNumber);
}

// Accepts the outline of a number, not its validity; 1__2 passes. On false, pos_ is past the
// offending rune, so the error can quote it, as in "3k".
bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // The length of the digit set tells the base: 11 characters for decimal, 23 for hexadecimal. In
  // hexadecimal e is a digit, so the exponent there is written with p, as in 0x1p4; octal and
  // binary take none.
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(PeekRune())) {
    NextRune();
    return false;
  }
  return true;
}

}  // namespace vtr::gotmpl
