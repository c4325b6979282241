/*
 * Splits expression source into a flat token list that always ends with one end-of-input token.
 * Tokenize runs a short-lived Lexer whose loop skips blanks and comments, then picks a scanner
 * from the first byte of what follows. Scanners share one cursor and leave it just past what they
 * consumed. Token text is a view into the source, while decoded string literals live in the
 * caller's deque, so both must outlive the tokens. Bad input is thrown as a Failure carrying a
 * byte offset.
 */
#include "expr/lexer.h"

#include <cstdio>

#include "expr/ast.h"
#include "golang/strconv.h"
#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Takes unsigned char because the 0x80 test could not hold for a signed one. Every non-ASCII byte
// counts as a letter, which keeps a multi-byte UTF-8 name in one token.
bool IsIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || IsDigit(static_cast<char>(c)); }

// Grouped by length so at most three comparisons run; a new word must go under its own length.
bool IsWordOperator(std::string_view w) {
  switch (w.size()) {
    case 2: return w == "or" || w == "in";
    case 3: return w == "and" || w == "not" || w == "let";
    case 7: return w == "matches";
    case 8: return w == "contains" || w == "endsWith";
    case 10: return w == "startsWith";
    default: return false;
  }
}

// Length of the operator at the start of `rest` (1 or 2), or 0.
size_t OperatorLength(std::string_view rest) {
  // `rest` must not be empty. The '\0' used when there is no second character matches no operator.
  char c = rest[0];
  char n = rest.size() > 1 ? rest[1] : '\0';
  switch (c) {
    case '=':
    case '!':
    case '<':
    case '>': return n == '=' ? 2 : 1;
    // A single "&" is no operator, so it ends up as an unrecognized character.
    case '&': return n == '&' ? 2 : 0;
    case '|': return n == '|' ? 2 : 1;
    case '*': return n == '*' ? 2 : 1;
    case '.': return n == '.' ? 2 : 1;
    case '?':
      // "?." before a digit is a ternary with a float: a ?.5 : 1.
      if (n == '?') return 2;
      if (n == '.' && !(rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9')) return 2;
      return 1;
    case '+':
    case '-':
    case '/':
    case '%':
    case '^':
    case ':':
    case ',':
    case ';':
    case '#': return 1;
    default: return 0;
  }
}

// Returns -1 for a non-hex character, so callers test the sign before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  Lexer(std::string_view source, std::deque<std::string>* strings)
      : src_(source), strings_(strings) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    tokens.reserve(src_.size() / 4 + 4);
    while (true) {
      // Must come before the end check: trailing blanks would otherwise lead Next to read past the
      // end.
      SkipSpaceAndComments();
      if (at_ >= src_.size()) break;
      tokens.push_back(Next());
    }
    Token eof;
    eof.kind = TokenKind::kEOF;
    // The end of input is reported at the last character, as the language does.
    eof.pos = src_.empty() ? 0 : static_cast<int32_t>(LastRuneStart());
    tokens.push_back(eof);
    return tokens;
  }

 private:
  // Needs non-empty source, since size() - 1 would wrap around. Steps back over UTF-8 continuation
  // bytes: in "aé" (3 bytes) it moves from offset 2 to 1, where "é" starts.
  size_t LastRuneStart() const {
    size_t i = src_.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(src_[i]) & 0xC0) == 0x80) --i;
    return i;
  }

  [[noreturn]] void Fail(size_t pos, std::string message) {
    throw Failure{static_cast<int32_t>(pos), std::move(message)};
  }

  void SkipSpaceAndComments() {
    while (at_ < src_.size()) {
      char c = src_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (c == '/' && at_ + 1 < src_.size() && src_[at_ + 1] == '/') {
        while (at_ < src_.size() && src_[at_] != '\n') ++at_;
      } else if (c == '/' && at_ + 1 < src_.size() && src_[at_ + 1] == '*') {
        size_t end = src_.find("*/", at_ + 2);
        if (end == std::string_view::npos) Fail(at_, "unclosed comment");
        at_ = end + 2;
      } else {
        return;
      }
    }
  }

  Token Make(TokenKind kind, size_t start, size_t end) {
    Token t;
    t.kind = kind;
    t.pos = static_cast<int32_t>(start);
    t.text = src_.substr(start, end - start);
    return t;
  }

  Token Next() {
    size_t start = at_;
    unsigned char c = static_cast<unsigned char>(src_[at_]);
    // ".5" is a float; "." before anything else is member access.
    if (IsDigit(static_cast<char>(c)) ||
        (c == '.' && at_ + 1 < src_.size() && IsDigit(src_[at_ + 1]))) {
      return Number();
    }
    if (c == '"' || c == '\'') return QuotedString(static_cast<char>(c));
    if (c == '`') return RawString();
    if (IsIdentStart(c)) {
      while (at_ < src_.size() && IsIdentPart(static_cast<unsigned char>(src_[at_]))) ++at_;
      Token t = Make(TokenKind::kIdentifier, start, at_);
      // The whole word is compared, so "in" becomes an operator while "index" stays an identifier.
      if (IsWordOperator(t.text)) t.kind = TokenKind::kOperator;
      return t;
    }
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') {
      ++at_;
      return Make(TokenKind::kBracket, start, at_);
    }
    std::string_view rest = src_.substr(at_);
    // Length 0 means no operator starts here, and control falls through to the error.
    if (size_t len = OperatorLength(rest)) {
      at_ += len;
      return Make(TokenKind::kOperator, start, at_);
    }
    uint32_t rune = 0;
    golang::DecodeRune(rest, &rune);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", rune);
    Fail(start, util::Sprintf("unrecognized character: %s '%s'", std::string(code),
                              golang::EncodeRune(rune)));
  }

  // May consume nothing. Underscores are accepted at any place and stay in the token text, so
  // whoever converts the number has to deal with them.
  void Digits(bool (*accept)(char)) {
    while (at_ < src_.size() && (accept(src_[at_]) || src_[at_] == '_')) ++at_;
  }

  Token Number() {
    size_t start = at_;
    auto dec = [](char ch) { return IsDigit(ch); };
    if (src_[at_] == '0' && at_ + 1 < src_.size()) {
      char p = src_[at_ + 1];
      // Prefixed forms return early, which keeps the "e" in 0x1e5 a hex digit instead of an
      // exponent.
      if (p == 'x' || p == 'X') {
        at_ += 2;
        Digits([](char ch) { return HexValue(ch) >= 0; });
        return Make(TokenKind::kNumber, start, at_);
      }
      if (p == 'o' || p == 'O') {
        at_ += 2;
        Digits([](char ch) { return ch >= '0' && ch <= '7'; });
        return Make(TokenKind::kNumber, start, at_);
      }
      if (p == 'b' || p == 'B') {
        at_ += 2;
        Digits([](char ch) { return ch == '0' || ch == '1'; });
        return Make(TokenKind::kNumber, start, at_);
      }
    }
    // Consumes nothing for ".5", where the fraction step below does the work. For "1..3" it takes
    // "1" and leaves ".." to become an operator.
    Digits(dec);
    // A fraction, possibly empty ("2." is a float), unless this is the range
    // operator "..".
    if (at_ < src_.size() && src_[at_] == '.' && !(at_ + 1 < src_.size() && src_[at_ + 1] == '.')) {
      ++at_;
      Digits(dec);
    }
    if (at_ < src_.size() && (src_[at_] == 'e' || src_[at_] == 'E')) {
      size_t save = at_;
      ++at_;
      if (at_ < src_.size() && (src_[at_] == '+' || src_[at_] == '-')) ++at_;
      if (at_ < src_.size() && IsDigit(src_[at_])) {
        Digits(dec);
      } else {
        // No digit follows the exponent, so the cursor goes back to the "e". The check below then
        // rejects "1e+" at that letter.
        at_ = save;
      }
    }
    if (at_ < src_.size() && IsIdentStart(static_cast<unsigned char>(src_[at_]))) {
      Fail(at_, "bad number syntax");
    }
    return Make(TokenKind::kNumber, start, at_);
  }

  Token QuotedString(char quote) {
    size_t start = at_++;
    std::string decoded;
    while (true) {
      // An unescaped newline ends the search too, and the error points at the opening quote.
      if (at_ >= src_.size() || src_[at_] == '\n') Fail(start, "literal not terminated");
      char c = src_[at_];
      if (c == quote) break;
      if (c != '\\') {
        decoded.push_back(c);
        ++at_;
        continue;
      }
      // Malformed numeric escapes are reported at this backslash, unknown escapes at the character
      // after it.
      size_t esc = at_;
      ++at_;
      if (at_ >= src_.size()) Fail(start, "literal not terminated");
      char e = src_[at_++];
      switch (e) {
        case 'a': decoded.push_back('\a'); break;
        case 'b': decoded.push_back('\b'); break;
        case 'f': decoded.push_back('\f'); break;
        case 'n': decoded.push_back('\n'); break;
        case 'r': decoded.push_back('\r'); break;
        case 't': decoded.push_back('\t'); break;
        case 'v': decoded.push_back('\v'); break;
        case '\\': decoded.push_back('\\'); break;
        // Only the quote that delimits the literal may be escaped.
        case '\'':
        case '"':
          if (e != quote) Fail(at_ - 1, "invalid char escape");
          decoded.push_back(e);
          break;
        case 'x':
        case 'u':
        case 'U': {
          // Exactly this many hex digits are required; eight just fill the 32 bits of `v`.
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          uint32_t v = 0;
          for (int k = 0; k < n; ++k) {
            if (at_ >= src_.size() || HexValue(src_[at_]) < 0) Fail(esc, "invalid char escape");
            v = v * 16 + static_cast<uint32_t>(HexValue(src_[at_++]));
          }
          if (e == 'x') {
            decoded.push_back(static_cast<char>(v));
          } else {
            // Surrogates and values above the Unicode maximum have no valid UTF-8 form.
            if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) Fail(esc, "invalid char escape");
            decoded += golang::EncodeRune(v);
          }
          break;
        }
        default:
          // Octal escapes take exactly three digits: \101 is 1*64 + 0*8 + 1 = 65, "A". \400 would
          // be 256, too big for a byte, and is rejected.
          if (e >= '0' && e <= '7') {
            uint32_t v = static_cast<uint32_t>(e - '0');
            for (int k = 0; k < 2; ++k) {
              if (at_ >= src_.size() || src_[at_] < '0' || src_[at_] > '7') {
                Fail(esc, "invalid char escape");
              }
              v = v * 8 + static_cast<uint32_t>(src_[at_++] - '0');
            }
            if (v > 255) Fail(esc, "invalid char escape");
            decoded.push_back(static_cast<char>(v));
            break;
          }
          Fail(at_ - 1, "invalid char escape");
      }
    }
    ++at_;  // closing quote
    Token t = Make(TokenKind::kString, start, at_);
    // Drops both quotes but keeps escapes as written; the position still marks the opening quote.
    // For 'ab' at offset 0, the cursor is 4 and the length 4 - 0 - 2 = 2.
    t.text = src_.substr(start + 1, at_ - start - 2);
    // Appending to a deque leaves references to its elements valid, so the pointers held by
    // earlier tokens survive. A vector could move them.
    strings_->push_back(std::move(decoded));
    t.str = &strings_->back();
    return t;
  }

  // Backslashes and newlines are taken literally, so a raw string cannot contain a backtick.
  Token RawString() {
    size_t start = at_++;
    size_t end = src_.find('`', at_);
    if (end == std::string_view::npos) Fail(start, "literal not terminated");
    at_ = end + 1;
    Token t = Make(TokenKind::kString, start, at_);
    t.text = src_.substr(start + 1, end - start - 1);
    // Copied even though nothing is decoded, so that `str` is set for every string token, as
    // Describe relies on.
    strings_->emplace_back(t.text);
    t.str = &strings_->back();
    return t;
  }

  std::string_view src_;
  // Borrowed from the caller, never freed here.
  std::deque<std::string>* strings_;
  // Byte offset of the next unread character.
  size_t at_ = 0;
};

}  // namespace

// String tokens show their decoded value, the others their source text.
std::string Token::Describe() const {
  switch (kind) {
    case TokenKind::kEOF: return "EOF";
    case TokenKind::kIdentifier: return "Identifier(" + golang::Quote(text) + ")";
    case TokenKind::kNumber: return "Number(" + golang::Quote(text) + ")";
    case TokenKind::kString: return "String(" + golang::Quote(*str) + ")";
    case TokenKind::kOperator: return "Operator(" + golang::Quote(text) + ")";
    case TokenKind::kBracket: return "Bracket(" + golang::Quote(text) + ")";
  }
  return "";
}

// If scanning throws, strings decoded before the error remain in `strings`.
std::vector<Token> Tokenize(std::string_view source, std::deque<std::string>* strings) {
  return Lexer(source, strings).Run();
}

}  // namespace vtr::expr::internal
