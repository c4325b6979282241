/*
 * Encodes bytes as base64, base32 or hexadecimal text and decodes the first two. Both decoders
 * call DecodeQuantum in a loop; it advances their shared position in the text and fills a small
 * buffer with symbol values, which the decoder packs into one integer and cuts into bytes. The
 * number of symbols read decides how many bytes are real. The reverse tables are built on first
 * use and only read afterwards.
 */
#include "golang/encoding.h"

#include <array>

namespace vtr::golang {
namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 0xFF marks bytes outside the alphabet and cannot clash with a symbol, whose index is at most 63.
// Padding and line breaks are also 0xFF, so DecodeQuantum looks for them after the lookup.
std::array<uint8_t, 256> DecodeMap(std::string_view alphabet) {
  std::array<uint8_t, 256> map;
  map.fill(0xFF);
  for (size_t i = 0; i < alphabet.size(); ++i)
    map[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return map;
}

Error Corrupt(const char* what, size_t at) {
  return Error(std::string("illegal ") + what + " data at input byte " + std::to_string(at));
}

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

// Decodes one quantum of `width` symbols of `bits` bits each, as Go's
// decoders do: line breaks are skipped, padding ends the input.
// Answers the symbols read (dlen) or an error.
Result<size_t> DecodeQuantum(std::string_view src, size_t* si, const std::array<uint8_t, 256>& map,
                             size_t width, const char* what, uint8_t* dbuf, bool* trailing_error,
                             size_t* trailing_at) {
  // dbuf must have room for width symbols and be zeroed by the caller, as places after the padding
  // are not written. An answer of 0 means the input ended between quanta.
  size_t dlen = width;
  for (size_t j = 0; j < width; ++j) {
    if (*si == src.size()) {
      if (j == 0) return size_t{0};
      // Steps back over the symbols already read in this quantum: for the input QUI that gives
      // byte 0.
      return Corrupt(what, *si - j);
    }
    char in = src[*si];
    ++*si;
    uint8_t out = map[static_cast<unsigned char>(in)];
    if (out != 0xFF) {
      dbuf[j] = out;
      continue;
    }
    if (IsNewline(in)) {
      // Cancels the loop's increment so that a line break takes no place. At j = 0 the unsigned
      // value wraps around and the increment brings it back to 0.
      --j;
      continue;
    }
    if (in != '=') return Corrupt(what, *si - 1);
    // Padding: how much is valid depends on where it starts.
    if (width == 4) {
      // A single symbol carries six bits, too few for a byte, so padding cannot start before the
      // third place.
      if (j < 2) return Corrupt(what, *si - 1);
      // Two symbols need two padding characters, possibly with line breaks between them; three
      // symbols need just the one already read.
      if (j == 2) {
        while (*si < src.size() && IsNewline(src[*si])) ++*si;
        if (*si == src.size()) return Corrupt(what, src.size());
        if (src[*si] != '=') return Corrupt(what, *si - 1);
        ++*si;
      }
    } else {
      // base32: padding may start after 2, 4, 5 or 7 symbols and fills the
      // quantum of 8.
      if (j != 2 && j != 4 && j != 5 && j != 7) return Corrupt(what, *si - 1);
      // The first padding character is already consumed, so after 2 symbols five more must follow.
      for (size_t k = 0; k < width - 1 - j; ++k) {
        while (*si < src.size() && IsNewline(src[*si])) ++*si;
        if (*si == src.size()) return Corrupt(what, src.size());
        // Taking off k leads back to the first padding character when no line break lies between.
        if (src[*si] != '=') return Corrupt(what, *si - k - 1);
        ++*si;
      }
    }
    if (width == 8) {
      // base32 ends at its padding and ignores whatever follows.
      *si = src.size();
    } else {
      while (*si < src.size() && IsNewline(src[*si])) ++*si;
      // Data after the padding is flagged rather than returned as an error here; Base64Decode
      // reports it once it has handled this quantum.
      if (*si < src.size()) {
        *trailing_error = true;
        *trailing_at = *si;
      }
    }
    // Only the symbols before the padding count.
    dlen = j;
    break;
  }
  return dlen;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Each group of three bytes, a partial one included, takes four characters: 5 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended into the
  // neighbouring bits.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(kBase64[(n >> 6) & 63]);
    out.push_back(kBase64[n & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits. A single M yields TQ==, and two bytes yield three
    // symbols and one padding character.
    uint32_t n = at(i) << 16;
    if (rest == 2) n |= at(i + 1) << 8;
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  static const auto map = DecodeMap(kBase64);
  std::string out;
  size_t si = 0;
  while (si < text.size()) {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    bool trailing = false;
    size_t trailing_at = 0;
    auto dlen = DecodeQuantum(text, &si, map, 4, "base64", dbuf, &trailing, &trailing_at);
    if (!dlen.ok()) return dlen.error();
    // Reached when only line breaks were left.
    if (*dlen == 0) break;
    uint32_t val =
        (uint32_t{dbuf[0]} << 18) | (uint32_t{dbuf[1]} << 12) | (uint32_t{dbuf[2]} << 6) | dbuf[3];
    char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8),
                     static_cast<char>(val)};
    // Two, three or four symbols hold one, two or three whole bytes. DecodeQuantum does not
    // succeed with a single symbol, so the subtraction cannot reach zero bytes by mistake.
    out.append(bytes, *dlen - 1);
    if (trailing) return Corrupt("base64", trailing_at);
  }
  return out;
}

std::string Base32Encode(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 5) {
    size_t n = std::min<size_t>(5, data.size() - i);
    uint64_t buf = 0;
    for (size_t k = 0; k < 5; ++k) {
      // A short last group is filled up with zero bytes, so that buf holds 40 bits whatever n is
      // and the shifts below stay the same.
      buf = (buf << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    }
    // Symbols needed for n bytes at five bits each, rounded up: one byte is 8 bits and takes 2
    // symbols, four are 32 bits and take 7.
    static const size_t kSymbols[] = {0, 2, 4, 5, 7, 8};
    size_t symbols = kSymbols[n];
    for (size_t k = 0; k < 8; ++k) {
      if (k < symbols) {
        out.push_back(kBase32[(buf >> (35 - 5 * k)) & 31]);
      } else {
        out.push_back('=');
      }
    }
  }
  return out;
}

Result<std::string> Base32Decode(std::string_view text) {
  static const auto map = DecodeMap(kBase32);
  std::string out;
  size_t si = 0;
  while (si < text.size()) {
    uint8_t dbuf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool trailing = false;
    size_t trailing_at = 0;
    auto dlen = DecodeQuantum(text, &si, map, 8, "base32", dbuf, &trailing, &trailing_at);
    if (!dlen.ok()) return dlen.error();
    if (*dlen == 0) break;
    uint64_t val = 0;
    for (int k = 0; k < 8; ++k) val = (val << 5) | dbuf[k];
    // Whole bytes in five bits per symbol, rounded down: 2 symbols are 10 bits and give 1 byte, 7
    // are 35 bits and give 4. The entries for 3 and 6 only fill the table, since padding is
    // refused there.
    static const size_t kBytes[] = {0, 0, 1, 1, 2, 3, 3, 4, 5};
    size_t nbytes = kBytes[*dlen];
    for (size_t k = 0; k < nbytes; ++k) out.push_back(static_cast<char>(val >> (32 - 8 * k)));
    if (trailing) return Corrupt("base32", trailing_at);
  }
  return out;
}

std::string HexEncode(std::string_view data) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned loop variable keeps the table index from going negative for bytes above 0x7F.
  for (unsigned char c : data) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace vtr::golang
