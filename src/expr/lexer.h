// Tokens of the expression language. Internal to the expression module.
#ifndef VTR_EXPR_LEXER_H_
#define VTR_EXPR_LEXER_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::expr::internal {

enum class TokenKind : uint8_t { kIdentifier, kNumber, kString, kOperator, kBracket, kEOF };

struct Token {
  TokenKind kind = TokenKind::kEOF;
  int32_t pos = 0;                   // byte offset of the token's first character
  std::string_view text;             // as written (strings: without quotes, undecoded)
  const std::string* str = nullptr;  // strings: the decoded text

  bool Is(TokenKind k, std::string_view t) const { return kind == k && text == t; }
  // The token as messages show it: EOF, or Kind("text").
  std::string Describe() const;
};

// Splits `source` into tokens ending with one kEOF token. Decoded string
// literals are appended to `*strings`, which must outlive the tokens.
// Throws Failure on a malformed token.
std::vector<Token> Tokenize(std::string_view source, std::deque<std::string>* strings);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_LEXER_H_
