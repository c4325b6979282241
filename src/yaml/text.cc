/*
 * Converts and orders text for the suite format in functions that share no mutable state beyond a
 * locale created on first use. Base64 decoding and JSON quoting work in one pass over the bytes,
 * while NaturalLess first decodes both keys to runes and decides at the first position where they
 * differ.
 */
#include "yaml/text.h"

#include <locale.h>

#include <cwctype>

#include "golang/encoding.h"
#include "golang/utf8.h"

namespace vtr::yaml {
namespace {

// Answers -1 for anything outside the alphabet, '=' and blanks included; the decoder handles those
// before asking.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unicode letter classes beyond ASCII come from the C library's UTF-8
// tables, which are loaded once.
locale_t Utf8Locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

bool IsLetter(uint32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  locale_t l = Utf8Locale();
  // If the locale could not be created, no rune beyond ASCII counts as a letter.
  return l != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(r), l);
}

bool IsDigit(uint32_t r) { return r >= '0' && r <= '9'; }

}  // namespace

std::string EncodeBase64(std::string_view data) { return golang::Base64Encode(data); }

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = Base64Value(c);
    // Once a '=' was seen, only more '=' and blanks may follow.
    if (v < 0 || padding) return Error("illegal base64 data in !!binary scalar");
    // Old bits shift out at the top harmlessly, as fewer than 8 pending bits are ever kept. "TWE="
    // gives 19, 22 and 4: after two values 12 bits yield 'M', after the third 10 bits yield 'a',
    // and the last 2 bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool NaturalLess(std::string_view a, std::string_view b) {
  std::u32string ar, br;
  for (size_t i = 0; i < a.size();) {
    uint32_t r;
    i += golang::DecodeRune(a.substr(i), &r);
    ar.push_back(r);
  }
  for (size_t i = 0; i < b.size();) {
    uint32_t r;
    i += golang::DecodeRune(b.substr(i), &r);
    br.push_back(r);
  }
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      // Remembers whether the rune just before the first difference is a digit.
      digits = IsDigit(ar[i]);
      continue;
    }
    const bool al = IsLetter(ar[i]);
    const bool bl = IsLetter(br[i]);
    if (al && bl) return ar[i] < br[i];
    // After a digit the letter goes first because the other side may continue the number: "1a"
    // comes before "12".
    if (al || bl) return digits ? al : bl;
    // Both are non-letters: compare the digit runs from here by value. When
    // the equal digits before them hold a non-zero one, the runs continue
    // one number and their leading zeros count.
    bool continues = false;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigit(ar[j]);) {
        if (ar[j] != '0') {
          continues = true;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    while (ai < ar.size() && IsDigit(ar[ai])) ++ai;
    while (bi < br.size() && IsDigit(br[bi])) ++bi;
    // By value without converting: runs of any length compare, none
    // overflows.
    size_t as = i, bs = i;
    // In "a100" against "a15" the runs are "00" and "5" after a shared 1, so the zeros must count
    // for 100 to be larger. In "a01" against "a1" they are skipped and both runs read 1.
    if (!continues) {
      while (as < ai && ar[as] == '0') ++as;
      while (bs < bi && br[bs] == '0') ++bs;
    }
    // Without leading zeros, the longer run is the larger number. An empty run is shortest, so a
    // non-digit comes before a non-zero digit.
    if (ai - as != bi - bs) return ai - as < bi - bs;
    for (size_t k = 0; as + k < ai; ++k) {
      if (ar[as + k] != br[bs + k]) return ar[as + k] < br[bs + k];
    }
    // Equal values: the run with fewer leading zeros goes first, "a1" before "a01".
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

void AppendJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t n = golang::DecodeRune(text.substr(i), &r);
    // The length tells a bad byte from a genuine U+FFFD, which takes three bytes and is copied as
    // it is.
    if (r == golang::kRuneError && n == 1) {
      *out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out->append(text.substr(i, n));
    }
    i += n;
  }
  out->push_back('"');
}

}  // namespace vtr::yaml
