// UTF-8 helpers with Go's rules: invalid bytes decode one at a time as
// U+FFFD, so every byte sequence can be walked.
#ifndef VTR_GOLANG_UTF8_H_
#define VTR_GOLANG_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vtr::golang {

inline constexpr uint32_t kRuneError = 0xFFFD;

// Decodes the first rune of `text` into *rune and answers its width in bytes
// (1 for an invalid byte, which decodes as kRuneError; 0 for empty text).
size_t DecodeRune(std::string_view text, uint32_t* rune);

// Width in bytes of the first rune of `text` (see DecodeRune).
size_t RuneLength(std::string_view text);

// Number of runes in `text`.
size_t RuneCount(std::string_view text);

// The first `runes` runes of `text`.
std::string TruncateRunes(std::string_view text, size_t runes);

// The UTF-8 encoding of `rune`; invalid runes encode as U+FFFD.
std::string EncodeRune(uint32_t rune);

// Whether `text` is valid UTF-8.
bool ValidUtf8(std::string_view text);

// Whether Go's strconv.IsPrint holds for `rune`: letters, marks, numbers,
// punctuation, symbols and the ASCII space; not controls, format characters,
// separators other than U+0020, surrogates or private-use runes.
bool IsPrintRune(uint32_t rune);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_UTF8_H_
