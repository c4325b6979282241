// Go's strconv: numbers and quoted text written and read as Go does.
#ifndef VTR_GOLANG_STRCONV_H_
#define VTR_GOLANG_STRCONV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr::golang {

// strconv.FormatFloat(v, fmt, prec, bits): fmt is one of 'e' 'E' 'f' 'F' 'g'
// 'G' 'b' 'x' 'X'; prec -1 asks for the shortest text that reads back to
// the same value of the given bit size (32 or 64).
std::string FormatFloat(double v, char fmt, int prec, int bits = 64);

// strconv.Quote / QuoteToASCII: double-quoted Go string literal.
std::string Quote(std::string_view s, bool ascii_only = false);
// strconv.QuoteRune / QuoteRuneToASCII: single-quoted rune literal.
std::string QuoteRune(uint32_t r, bool ascii_only = false);
// strconv.CanBackquote.
bool CanBackquote(std::string_view s);

// strconv.ParseUint / ParseInt with Go's syntax: base 0 reads the prefixes
// 0x, 0o, 0b and a leading 0 (octal) and allows "_" between digits. False on
// a syntax error or when the value does not fit 64 bits.
bool ParseUint(std::string_view s, int base, uint64_t* out);
bool ParseInt(std::string_view s, int base, int64_t* out);

// strconv.ParseFloat(s, 64): decimal and hexadecimal floats, "_" between
// digits, "inf", "infinity" and "nan" in any case. False on a syntax error
// and when the value is out of range.
bool ParseFloat(std::string_view s, double* out);

// strconv.Unquote: a Go string literal in double quotes, back quotes or
// single quotes (one rune). nullopt for invalid syntax.
std::optional<std::string> Unquote(std::string_view s);

// strconv.UnquoteChar: decodes the first character or escape of `s` (in a
// literal quoted with `quote`) into *rune, sets *multibyte when it needs a
// UTF-8 sequence (a rune above 0x7F not from \x or octal), and answers the
// rest. nullopt for invalid syntax.
std::optional<std::string_view> UnquoteChar(std::string_view s, char quote, uint32_t* rune,
                                            bool* multibyte);

// Go's strconv.IsPrint.
bool IsPrint(uint32_t r);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_STRCONV_H_
