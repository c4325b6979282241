/*
 * Converts between Go's duration text and a count of nanoseconds. Parsing takes one number and
 * unit at a time from the front of the text, scales it by UnitNanos and adds it to an unsigned
 * total; the sign is applied at the end. Formatting works from the small units up, with Fraction
 * splitting off the decimals and leaving the whole part behind. Nothing is kept between calls, and
 * parse errors quote the text as it was first given.
 */
#include "golang/duration.h"

#include <cstdint>

namespace vtr::golang {
namespace {

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go accumulates in uint64 and allows 1<<63 so that the most negative
// duration parses.
constexpr uint64_t kLimit = UINT64_C(1) << 63;

// 0 stands for an unknown unit; the caller must test for it before dividing by the result. The two
// byte strings are the micro sign U+00B5 and the Greek letter mu U+03BC, which look alike.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return UINT64_C(60000000000);
  if (unit == "h") return UINT64_C(3600000000000);
  return 0;
}

// The digits of `*v` below `digits` places as ".ddd" without trailing
// zeros (empty when all are zero); `*v` keeps the rest.
std::string Fraction(uint64_t* v, int digits) {
  // Digits come off the right end, and writing starts at the first that is not zero. With *v =
  // 1500 and three places the digits are 0, 0, 5, so the answer is .5 and *v becomes 1.
  std::string out;
  bool print = false;
  for (int k = 0; k < digits; ++k) {
    int digit = static_cast<int>(*v % 10);
    print = print || digit != 0;
    if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
    *v /= 10;
  }
  return print ? "." + out : out;
}

}  // namespace

std::string TimeQuote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    // Works on bytes, not characters: a two-byte character such as é becomes \xc3\xa9.
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

Result<int64_t> ParseDurationNanos(std::string_view original) {
  std::string_view s = original;
  auto invalid = [&] { return Error("time: invalid duration " + TimeQuote(original)); };
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so -0 and +0 are accepted too.
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigitAt(s, 0))) return invalid();
    uint64_t whole = 0;
    size_t before = s.size();
    bool overflow = false;
    while (IsDigitAt(s, 0)) {
      // Checked before multiplying, since the product could wrap around and look small again. The
      // remaining digits are still consumed, but the number is refused below.
      if (whole > kLimit / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[0] - '0');
      if (whole > kLimit) overflow = true;
      s.remove_prefix(1);
    }
    if (overflow) return invalid();
    bool had_whole = before != s.size();
    // Digits of the fraction past what fits are dropped, as Go does.
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t start = s.size();
      bool full = false;
      while (IsDigitAt(s, 0)) {
        if (!full) {
          // Keeps the next multiplication within 64 bits. Later digits are read but change neither
          // fraction nor scale, so the two stay in step.
          if (fraction > kLimit / 10) {
            full = true;
          } else {
            fraction = fraction * 10 + static_cast<uint64_t>(s[0] - '0');
            scale *= 10;
          }
        }
        s.remove_prefix(1);
      }
      had_fraction = start != s.size();
    }
    // Either side of the point may be empty, as in 1.s or .5s, but not both.
    if (!had_whole && !had_fraction) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigitAt(s, i)) ++i;
    // The unit runs up to the next digit or point, which is how 1h30m splits into two terms.
    if (i == 0) return Error("time: missing unit in duration " + TimeQuote(original));
    std::string_view unit_name = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitNanos(unit_name);
    if (unit == 0) {
      return Error("time: unknown unit " + TimeQuote(unit_name) + " in duration " +
                   TimeQuote(original));
    }
    // Dividing the limit avoids an overflowing product: for hours, a whole part up to 2562047
    // passes.
    if (whole > kLimit / unit) return invalid();
    whole *= unit;
    if (fraction > 0) {
      // For 1.5h, fraction is 5 and scale 10, so 5 * (3600000000000 / 10) adds half an hour. The
      // cast drops any part of a nanosecond.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit) / scale));
      if (whole > kLimit) return invalid();
    }
    total += whole;
    if (total > kLimit) return invalid();
  }
  // Negating in unsigned arithmetic lets a total of exactly 2^63 become INT64_MIN; the same total
  // without a minus sign is refused below.
  if (negative) return static_cast<int64_t>(0 - total);
  if (total > static_cast<uint64_t>(INT64_MAX)) return invalid();
  return static_cast<int64_t>(total);
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  Result<int64_t> nanos = ParseDurationNanos(text);
  if (!nanos.ok()) return nanos.error();
  return std::chrono::nanoseconds(*nanos);
}

std::string FormatDuration(int64_t d) {
  if (d == 0) return "0s";
  bool negative = d < 0;
  // The magnitude is taken as unsigned because that of INT64_MIN does not fit in int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  // Below one second a single unit is used, chosen so that the whole part is not zero: 1500000
  // gives 1.5ms.
  if (u < 1000000000) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      std::string frac = Fraction(&u, 3);
      out = std::to_string(u) + frac + "\xC2\xB5s";
    } else {
      std::string frac = Fraction(&u, 6);
      out = std::to_string(u) + frac + "ms";
    }
  } else {
    // u now counts whole seconds. For 5400 the steps give 0s, then 30m0s, then 1h30m0s. Hours are
    // the largest unit, so a day reads 24h0m0s.
    std::string frac = Fraction(&u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace vtr::golang
