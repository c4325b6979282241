/*
 * Converts between numbers or text and their Go literal forms, in both directions. Decimal float
 * output mostly passes through a digit string with a decimal exponent, taken from to_chars or
 * snprintf and then laid out in fixed or exponent form; the binary and hexadecimal forms work on
 * the mantissa bits. Quoting escapes one decoded rune at a time, and unquoting reverses that
 * through UnquoteChar. The integer and float parsers check the text themselves, share one
 * underscore rule, and write their result only on success.
 */
#include "golang/strconv.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "golang/utf8.h"

namespace vtr::golang {
namespace {

// Decimal digits d1d2...dn of a value: value = 0.d1d2...dn * 10^dp.
struct Decimal {
  std::string digits;  // empty for zero
  // May be negative or exceed the digit count: 0.00123 is "123" with dp -2, and 1500 is "15" with
  // dp 4.
  int dp = 0;
};

// Collects the digits and skips the point, so "1.500e+03" gives "15" with dp 4. The sign is
// dropped, and FormatFloat writes it separately.
Decimal FromScientific(const char* text, size_t n) {
  // text: [-]d[.ddd]e[+-]xx
  Decimal d;
  size_t i = 0;
  if (i < n && text[i] == '-') ++i;
  int exp = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      d.digits += c;
    } else if (c == 'e' || c == 'E') {
      bool neg = false;
      size_t j = i + 1;
      if (j < n && (text[j] == '+' || text[j] == '-')) neg = text[j++] == '-';
      for (; j < n && text[j] >= '0' && text[j] <= '9'; ++j) exp = exp * 10 + (text[j] - '0');
      if (neg) exp = -exp;
      break;
    }
  }
  // Drop trailing zeros; a value of zero keeps no digits.
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  size_t lead = 0;
  while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
  if (lead == d.digits.size()) return Decimal{};
  // The text has one digit before the point and Decimal has none, hence the extra power of ten.
  d.dp = exp + 1;
  return d;
}

// The fewest digits that read back as the same value at the given width. For 32 bits the cast to
// float matters: 0.1f handled as a double would need many more digits than "1".
Decimal Shortest(double v, int bits) {
  char buf[64];
  std::to_chars_result res;
  if (bits == 32) {
    res =
        std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  return FromScientific(buf, static_cast<size_t>(res.ptr - buf));
}

// The value rounded to `n` significant digits (n >= 1), exactly.
Decimal Rounded(double v, int n) {
  // The 32 spare bytes hold the point, the exponent and the terminating NUL.
  std::string buf(static_cast<size_t>(n) + 32, '\0');
  int len = std::snprintf(buf.data(), buf.size(), "%.*e", n - 1, v);
  return FromScientific(buf.data(), static_cast<size_t>(len));
}

// Writes at least two exponent digits, so 5 becomes "e+05"; AppendJSONFloat relies on this when it
// trims.
void AppendExp(std::string* out, int exp, char e) {
  out->push_back(e);
  out->push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out->push_back('0');
  out->append(std::to_string(exp));
}

// Pads with zeros up to `prec` but cuts off extra digits without rounding, so the caller must pass
// a Decimal already rounded to prec + 1 digits or fewer. "15" with dp 4 and prec 3 gives
// "1.500e+03".
void FormatE(std::string* out, const Decimal& d, int prec, char e) {
  out->push_back(d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out->push_back('.');
    for (int i = 1; i <= prec; ++i) {
      out->push_back(static_cast<size_t>(i) < d.digits.size() ? d.digits[static_cast<size_t>(i)]
                                                              : '0');
    }
  }
  AppendExp(out, d.digits.empty() ? 0 : d.dp - 1, e);
}

void FormatF(std::string* out, const Decimal& d, int prec) {
  int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out->push_back(i < nd ? d.digits[static_cast<size_t>(i)] : '0');
  } else {
    out->push_back('0');
  }
  if (prec > 0) {
    out->push_back('.');
    for (int i = 0; i < prec; ++i) {
      // Position i after the point is digit dp + i. For "123" with dp -2, the first two positions
      // have negative indexes and print as zeros, giving 0.00123 at prec 5.
      int j = d.dp + i;
      out->push_back(j >= 0 && j < nd ? d.digits[static_cast<size_t>(j)] : '0');
    }
  }
}

// Writes the integer mantissa and its power of two: 1.0 gives "4503599627370496p-52".
std::string FormatBinary(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  // Subnormals have no implicit leading bit and use the exponent of the smallest normal number.
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= uint64_t{1} << 52;
  }
  // 1023 for the exponent bias plus 52, because the mantissa is read as an integer.
  exp -= 1075;
  std::string out = (bits >> 63) ? "-" : "";
  out += std::to_string(mant);
  out += 'p';
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
  return out;
}

// Writes a normalized hexadecimal mantissa with a binary exponent, so 1.0 at prec -1 gives
// "0x1p+00". A negative prec strips trailing zeros; one above 13 adds them.
std::string FormatHex(double v, int prec, char fmt) {
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  uint64_t mant = 0;
  int exp = 0;
  if (a != 0) {
    int e;
    double frac = std::frexp(a, &e);                     // a = frac * 2^e, frac in [0.5, 1)
    mant = static_cast<uint64_t>(std::ldexp(frac, 53));  // 53 significant bits
    exp = e - 1;                                         // a = 1.xxx * 2^exp
  }
  // mant holds 1 bit before the point and 52 after: 13 hex digits of fraction.
  int shift = 52;
  // Rounds half to even on the dropped bits. With prec 0, 1.5 leaves mant 1 and a rest of exactly
  // half; 1 is odd, so mant becomes 2. That carry is shifted back to 1 and exp rises, giving
  // "0x1p+01".
  if (prec >= 0 && prec < 13 && mant != 0) {
    int drop = (13 - prec) * 4;
    uint64_t half = uint64_t{1} << (drop - 1);
    uint64_t rest = mant & ((uint64_t{1} << drop) - 1);
    mant >>= drop;
    if (rest > half || (rest == half && (mant & 1))) ++mant;
    shift -= drop;
    if (mant >> (shift + 1)) {  // carried into a new leading bit
      mant >>= 1;
      ++exp;
    }
  }
  const char* digits = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out = neg ? "-" : "";
  out += fmt == 'X' ? "0X" : "0x";
  out += static_cast<char>('0' + (mant >> shift));
  std::string frac;
  for (int s = shift - 4; s >= 0; s -= 4) frac += digits[(mant >> s) & 0xF];
  if (prec < 0) {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  } else {
    while (static_cast<int>(frac.size()) < prec) frac += '0';
  }
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  AppendExp(&out, exp, fmt == 'X' ? 'P' : 'p');
  return out;
}

void AppendEscapedRune(std::string* out, uint32_t r, char quote, bool ascii_only) {
  static const char* kHex = "0123456789abcdef";
  // Must come before the IsPrint tests, which would let the quote and backslash through unescaped.
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out->push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrint(r)) {
    out->append(EncodeRune(r));
    return;
  }
  switch (r) {
    case '\a': out->append("\\a"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\v': out->append("\\v"); return;
    default: break;
  }
  // Reached only by runes that were not printed as they are and have no short escape. Control
  // bytes take two hex digits, other runes four or eight according to size.
  if (r < ' ' || r == 0x7F) {
    out->append("\\x");
    out->push_back(kHex[(r >> 4) & 0xF]);
    out->push_back(kHex[r & 0xF]);
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out->append("\\ufffd");
  } else if (r < 0x10000) {
    out->append("\\u");
    for (int s = 12; s >= 0; s -= 4) out->push_back(kHex[(r >> s) & 0xF]);
  } else {
    out->append("\\U");
    for (int s = 28; s >= 0; s -= 4) out->push_back(kHex[(r >> s) & 0xF]);
  }
}

}  // namespace

bool IsPrint(uint32_t r) { return IsPrintRune(r); }

// Handles NaN, infinities and the bit-based forms first, then writes the sign and works on the
// absolute value, so negative zero keeps its "-". A negative prec asks for the shortest digits
// that read back.
std::string FormatFloat(double v, char fmt, int prec, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (fmt == 'b') return FormatBinary(v);
  if (fmt == 'x' || fmt == 'X') return FormatHex(v, prec, fmt);
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  double a = std::fabs(v);
  bool shortest = prec < 0;
  Decimal d;
  switch (fmt) {
    case 'e':
    case 'E':
      d = shortest ? Shortest(a, bits) : Rounded(a, prec + 1);
      FormatE(&out, d, shortest ? std::max<int>(static_cast<int>(d.digits.size()) - 1, 0) : prec,
              fmt);
      return out;
    case 'f':
    case 'F':
      if (shortest) {
        d = Shortest(a, bits);
        // The decimals needed are the digits right of the point: "15" with dp 4 needs none and
        // prints as 1500.
        FormatF(&out, d, std::max<int>(static_cast<int>(d.digits.size()) - d.dp, 0));
      } else {
        // The largest double has 309 digits before the point; the rest of the 330 leaves room for
        // the point and NUL.
        std::string buf(static_cast<size_t>(prec) + 330, '\0');
        int n = std::snprintf(buf.data(), buf.size(), "%.*f", prec, a);
        out.append(buf.data(), static_cast<size_t>(n));
      }
      return out;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (shortest) {
        d = Shortest(a, bits);
        // The shortest form switches to an exponent from 1e6 on, however many digits there are:
        // 100000 stays fixed and 1000000 becomes "1e+06".
        eprec = 6;
      } else {
        // Rounded needs at least one significant digit.
        if (prec == 0) prec = 1;
        d = Rounded(a, prec);
        eprec = prec;
      }
      int nd = static_cast<int>(d.digits.size());
      if (!shortest && eprec > nd && nd >= d.dp) eprec = nd;
      int exp = d.dp - 1;
      if (nd == 0) exp = 0;
      // Zero has no digits and stays in fixed form. Since Decimal drops trailing zeros, 2.5 at
      // prec 3 prints as "2.5", not "2.50".
      if (nd != 0 && (exp < -4 || exp >= eprec)) {
        FormatE(&out, d, std::max(nd - 1, 0), fmt == 'G' ? 'E' : 'e');
      } else {
        FormatF(&out, d, std::max(nd - d.dp, 0));
      }
      return out;
    }
    default: return std::string{'%', fmt};
  }
}

std::string Quote(std::string_view s, bool ascii_only) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    uint32_t r;
    size_t width = DecodeRune(s, &r);
    // An undecodable byte is kept as \xNN, so Unquote can restore that exact byte. The width test
    // keeps a properly encoded U+FFFD out of this branch.
    if (width == 1 && r == kRuneError) {
      out.append("\\x");
      out.push_back(kHex[static_cast<unsigned char>(s[0]) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(s[0]) & 0xF]);
    } else {
      AppendEscapedRune(&out, r, '"', ascii_only);
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

// Surrogates and values past U+10FFFF are replaced by U+FFFD before escaping.
std::string QuoteRune(uint32_t r, bool ascii_only) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(&out, r, '\'', ascii_only);
  out.push_back('\'');
  return out;
}

// Tells whether the text can stand unchanged between backquotes, where no escapes exist. Invalid
// UTF-8, backquotes, U+FEFF, DEL and control characters other than tab rule it out, line breaks
// included.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    uint32_t r;
    size_t width = DecodeRune(s, &r);
    s.remove_prefix(width);
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

namespace {

// Sets the ASCII case bit without checking for a letter, so the result is meaningful only when
// compared with letters. Digits come out unchanged.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Go's rule for "_" in number literals: only between digits (a base prefix
// counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. "0x_1F" passes; "_1", "1__2", "1_" and "1_.5" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Base 0 reads the base from the prefix and allows underscores: "0x1F" is 31 and "017" is 15. Any
// other base must lie in 2 to 36 and takes neither prefix nor underscore. A sign is refused.
bool ParseUint(std::string_view s, int base, uint64_t* out) {
  if (s.empty()) return false;
  bool base0 = base == 0;
  std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // Three characters are required so that a bare "0b" or "0x" falls to the octal branch, where
      // the letter fails as a digit. A lone "0" leaves no digits there and yields 0.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return false;
  }
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tests for overflow before multiplying. In base 10, n = 1844674407370955161 accepts a further
    // 5, which gives UINT64_MAX, and refuses 6.
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Checks the text as it was before the prefix was removed, because "_" may directly follow a
  // prefix.
  if (underscores && !UnderscoreOK(s0)) return false;
  *out = n;
  return true;
}

bool ParseInt(std::string_view s, int base, int64_t* out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u;
  if (!ParseUint(s, base, &u)) return false;
  if (!neg && u > static_cast<uint64_t>(INT64_MAX)) return false;
  // The negative range reaches one further, to -9223372036854775808. Negating in unsigned
  // arithmetic avoids signed overflow for that value.
  if (neg && u > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  *out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return true;
}

// Checks the whole shape before calling strtod, which by itself would also take leading blanks and
// stop early at trailing text. "0x1.8p1" gives 3.
bool ParseFloat(std::string_view s, double* out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // Letters in lower case; Lower() would turn "_" into DEL.
  std::string lower;
  for (char c : body) lower.push_back(c >= 'A' && c <= 'Z' ? Lower(c) : c);
  if (lower == "inf" || lower == "infinity") {
    *out = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (lower == "nan") {
    *out = std::nan("");
    return true;
  }
  bool hex = lower.size() >= 2 && lower[0] == '0' && lower[1] == 'x';
  // Validate the shape: digits, one point, an exponent (required for hex).
  size_t i = hex ? 2 : 0;
  bool digits = false;
  bool point = false;
  bool underscores = false;
  for (; i < lower.size(); ++i) {
    char c = lower[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      digits = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < lower.size()) {
    char e = lower[i];
    // In hexadecimal "e" is a digit, so only "p" can start the exponent.
    if ((hex && e != 'p') || (!hex && e != 'e')) return false;
    ++i;
    if (i < lower.size() && (lower[i] == '+' || lower[i] == '-')) ++i;
    bool exp_digits = false;
    for (; i < lower.size(); ++i) {
      if (lower[i] == '_') {
        underscores = true;
      } else if (lower[i] >= '0' && lower[i] <= '9') {
        exp_digits = true;
      } else {
        return false;
      }
    }
    if (!exp_digits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs a 'p' exponent
  }
  if (underscores && !UnderscoreOK(s)) return false;
  // strtod does not know "_" as a separator, so underscores go once their places are checked.
  std::string clean;
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return false;
  // The spelled-out infinities returned earlier, so an infinity here means overflow, as with
  // "1e400".
  if (std::isinf(v)) return false;  // out of range
  *out = v;
  return true;
}

// Decodes one character or escape from the front and returns the text after it, or nullopt on a
// syntax error. `multibyte` tells the caller how to store the rune: false means a single byte,
// true means UTF-8 encoding. The outputs count only on success.
std::optional<std::string_view> UnquoteChar(std::string_view s, char quote, uint32_t* rune,
                                            bool* multibyte) {
  *multibyte = false;
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // A bare quote would end the literal, so it must be escaped inside one.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"'))
    return std::nullopt;
  if (c >= 0x80) {
    size_t size = DecodeRune(s, rune);
    *multibyte = true;
    return s.substr(size);
  }
  if (c != '\\') {
    *rune = c;
    return s.substr(1);
  }
  if (s.size() <= 1) return std::nullopt;
  char e = s[1];
  s.remove_prefix(2);
  // Exactly three octal digits: "\101" is 65, or "A". "\400" would be 256, which does not fit a
  // byte, and fails.
  if (e >= '0' && e <= '7') {  // three octal digits
    uint32_t v = static_cast<uint32_t>(e - '0');
    if (s.size() < 2) return std::nullopt;
    for (size_t j = 0; j < 2; ++j) {
      int x = s[j] - '0';
      if (x < 0 || x > 7) return std::nullopt;
      v = (v << 3) | static_cast<uint32_t>(x);
    }
    s.remove_prefix(2);
    if (v > 255) return std::nullopt;
    *rune = v;
    return s;
  }
  switch (e) {
    case 'a': *rune = '\a'; break;
    case 'b': *rune = '\b'; break;
    case 'f': *rune = '\f'; break;
    case 'n': *rune = '\n'; break;
    case 'r': *rune = '\r'; break;
    case 't': *rune = '\t'; break;
    case 'v': *rune = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      uint32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int x = Unhex(s[j]);
        if (x < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(x);
      }
      s.remove_prefix(n);
      // \x names a byte, not a code point, so the range check is skipped and multibyte stays
      // false.
      if (e == 'x') {
        *rune = v;
        break;
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      *rune = v;
      *multibyte = true;
      break;
    }
    case '\\': *rune = '\\'; break;
    case '\'':
    case '"':
      // Only the enclosing quote may be escaped: \' fails inside double quotes, and \" inside
      // single ones.
      if (e != quote) return std::nullopt;
      *rune = static_cast<uint32_t>(e);
      break;
    default: return std::nullopt;
  }
  return s;
}

std::optional<std::string> Unquote(std::string_view s) {
  size_t n = s.size();
  if (n < 2) return std::nullopt;
  char quote = s[0];
  if (quote != s[n - 1]) return std::nullopt;
  s = s.substr(1, n - 2);
  // Backquoted text is taken literally, apart from carriage returns, which are dropped.
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  if (s.find('\n') != std::string_view::npos) return std::nullopt;
  // Shortcut for text with nothing to decode. Invalid UTF-8 must take the loop, which turns each
  // undecodable byte into U+FFFD.
  if (s.find('\\') == std::string_view::npos && s.find(quote) == std::string_view::npos) {
    if (quote == '"' && ValidUtf8(s)) return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    uint32_t r;
    bool multibyte;
    auto rest = UnquoteChar(s, quote, &r, &multibyte);
    if (!rest) return std::nullopt;
    s = *rest;
    if (r < 0x80 || !multibyte) {
      out.push_back(static_cast<char>(r));
    } else {
      out.append(EncodeRune(r));
    }
    // In single quotes nothing may follow the first character.
    if (quote == '\'' && !s.empty()) return std::nullopt;
  }
  return out;
}

}  // namespace vtr::golang
