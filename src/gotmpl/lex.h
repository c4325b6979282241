// The lexer of the template language: text and the tokens of actions
// between "{{" and "}}", with Go's trim markers and comments.
#ifndef VTR_GOTMPL_LEX_H_
#define VTR_GOTMPL_LEX_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vtr::gotmpl {

enum class ItemType : uint8_t {
  kError,  // value holds the message
  kBool,
  kChar,  // a printable ASCII character: punctuation such as ","
  kCharConstant,
  kComment,
  kComplex,
  kAssign,   // =
  kDeclare,  // :=
  kEOF,
  kField,  // .name
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,  // $name
  // Keywords follow.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kEOF;
  int32_t pos = 0;
  int line = 1;
  std::string_view value;  // a view into the input, or the error message
};

// Go's rendering of an item in "unexpected ..." messages.
std::string ItemString(const Item& item);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // The next item; after kEOF or kError, kEOF forever.
  Item Next();

  // break and continue are keywords only inside range (set by the parser).
  void set_break_ok(bool ok) { break_ok_ = ok; }

 private:
  enum class State { kText, kInsideAction, kDone };

  Item LexText();
  Item LexLeftDelim();
  Item LexComment();
  Item LexRightDelim();
  Item LexInsideAction();
  Item LexSpace();
  Item LexIdentifier();
  Item LexFieldOrVariable(ItemType type);
  Item LexQuote();
  Item LexRawQuote();
  Item LexChar();
  Item LexNumber();
  bool ScanNumber();
  bool AtTerminator() const;
  bool AtRightDelim(bool* trim) const;

  Item Emit(ItemType type);
  Item Errorf(std::string message);
  uint32_t NextRune();
  uint32_t PeekRune() const;
  void Backup() { pos_ = last_pos_; }
  bool Accept(std::string_view valid);
  void AcceptRun(std::string_view valid);

  std::string_view input_;
  State state_ = State::kText;
  size_t pos_ = 0;
  size_t start_ = 0;
  size_t last_pos_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  int paren_depth_ = 0;
  bool break_ok_ = true;
  std::string error_;  // the message of the kError item
};

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_LEX_H_
