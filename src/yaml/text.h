// Text helpers of the suite file format: Base64 for binary scalars, the
// natural order of map keys, and JSON text as the host tool writes it.
#ifndef VTR_YAML_TEXT_H_
#define VTR_YAML_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::yaml {

// Standard Base64 with padding; line breaks and blanks in the input are
// skipped when decoding.
std::string EncodeBase64(std::string_view data);
Result<std::string> DecodeBase64(std::string_view text);

// The natural order of map keys: compared rune by rune; two letters by code
// point; a letter against a non-letter puts the non-letter first, except
// right after a digit, where the letter comes first; digit runs compare by
// numeric value ("a2" < "a10"); a prefix comes first.
bool NaturalLess(std::string_view a, std::string_view b);

// Whether `c` is one of YAML's indicators that no plain scalar may begin
// with, whatever follows: , [ ] { } # & * ! | > ' " % @ and the backquote.
// ('-', '?' and ':' may begin one when no blank follows.)
inline bool IsPlainStartIndicator(uint32_t c) {
  return c < 0x80 && c != 0 &&
         std::string_view(",[]{}#&*!|>'\"%@`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Appends `text` as a JSON string: quotes, \" \\ \n \r \t, other control
// characters and <, >, & as \u00XX, U+2028 and U+2029 escaped, invalid UTF-8
// as U+FFFD.
void AppendJsonString(std::string_view text, std::string* out);

}  // namespace vtr::yaml

#endif  // VTR_YAML_TEXT_H_
