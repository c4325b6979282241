/*
 * Converts between UTF-8 bytes and code points, and answers whether a code point can be printed.
 * DecodeRune is the base: the length, count, truncation and validity functions walk text by the
 * width it returns, so they agree on where each rune starts. EncodeRune goes the other way, and
 * IsPrintRune looks at a code point alone.
 */
#include "golang/utf8.h"

namespace vtr::golang {

size_t DecodeRune(std::string_view text, uint32_t* rune) {
  if (text.empty()) {
    *rune = kRuneError;
    return 0;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  // The bounds test comes first, so a sequence cut off by the end of the text fails here instead
  // of reading past it.
  auto cont = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only spell values below 0x80. C3 A9 gives
  // (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    *rune = (static_cast<uint32_t>(b0 & 0x1F) << 6) | (byte(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    uint32_t r = (static_cast<uint32_t>(b0 & 0x0F) << 12) |
                 (static_cast<uint32_t>(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    // Rejects overlong forms and surrogates: E0 80 80 would give 0 and ED A0 80 would give 0xD800.
    // Both fall through to the one-byte error below.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      *rune = r;
      return 3;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    uint32_t r = (static_cast<uint32_t>(b0 & 0x07) << 18) |
                 (static_cast<uint32_t>(byte(1) & 0x3F) << 12) |
                 (static_cast<uint32_t>(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    // F4 90 80 80 would give 0x110000, past the last code point, so the lead byte test alone is
    // not enough.
    if (r >= 0x10000 && r <= 0x10FFFF) {
      *rune = r;
      return 4;
    }
  }
  *rune = kRuneError;
  return 1;
}

size_t RuneLength(std::string_view text) {
  uint32_t rune;
  return DecodeRune(text, &rune);
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  // Terminates because the width is at least 1 while text remains.
  for (size_t i = 0; i < text.size(); i += RuneLength(text.substr(i))) ++count;
  return count;
}

std::string TruncateRunes(std::string_view text, size_t runes) {
  size_t i = 0;
  for (size_t n = 0; n < runes && i < text.size(); ++n) i += RuneLength(text.substr(i));
  return std::string(text.substr(0, i));
}

std::string EncodeRune(uint32_t rune) {
  // Replaced before the width is chosen, so a bad value comes out as the three bytes EF BF BD.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  std::string out;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
  return out;
}

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t rune;
    size_t width = DecodeRune(text.substr(i), &rune);
    // The width tells an error from a real U+FFFD in the text, which decodes to the same value but
    // is 3 bytes wide.
    if (rune == kRuneError && width == 1) return false;
    i += width;
  }
  return true;
}

bool IsPrintRune(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA1) return false;   // C1 controls and the no-break space
  if (r == 0xAD) return false;  // soft hyphen
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r > 0x10FFFF) return false;
  struct Range {
    uint32_t lo, hi;
  };
  static constexpr Range kNotPrint[] = {
      {0x0378, 0x0379},   {0x0380, 0x0383},   {0x038B, 0x038B},   {0x038D, 0x038D},
      {0x03A2, 0x03A2},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
      {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  // Both ends of a range are included, and a code point in none of them counts as printable.
  for (const auto& range : kNotPrint) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

}  // namespace vtr::golang
