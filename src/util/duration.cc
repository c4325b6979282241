/*
 * Reads a duration as an optional sign followed by number and unit pairs, such as 1h30m, and adds
 * them up in unsigned nanoseconds. Each step is checked against the largest int64_t, so an
 * overflow is refused rather than wrapped. Errors quote the original text, sign included.
 */
#include "util/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include "util/format.h"

namespace vtr::util {
namespace {

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

Error Invalid(std::string_view text) { return Error("time: invalid duration " + Quote(text)); }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view original) {
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; the sign is already gone, so +0 and -0 pass
  // too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Invalid(original);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(original);
    // Integer part.
    uint64_t whole = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tests before multiplying, so whole never exceeds kMax. After an overflow the loop only
      // consumes the remaining digits.
      if (whole > (kMax - static_cast<uint64_t>(s[i] - '0')) / 10) overflow = true;
      whole = overflow ? whole : whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (overflow) return Invalid(original);
    bool had_whole = i > 0;
    // Fraction.
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Digits that no longer fit are skipped but still consumed, which costs precision and not
        // validity.
        if (fraction <= (kMax - 9) / 10) {
          fraction = fraction * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
      had_fraction = i > start;
    }
    // Refuses a lone point, while "1.s" and ".5s" both pass.
    if (!had_whole && !had_fraction) return Invalid(original);
    s.remove_prefix(i);
    // Unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return Error("time: missing unit in duration " + Quote(original));
    // The unit runs up to the next digit or point and must match a name whole, so "ms" is never
    // taken for "m".
    std::string_view unit_name = s.substr(0, u);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(original));
    }
    s.remove_prefix(u);
    if (whole > kMax / unit->nanos) return Invalid(original);
    uint64_t value = whole * unit->nanos;
    if (fraction > 0) {
      // For 1.5s, fraction is 5 and scale 10: 5 * (1000000000 / 10) adds 500000000 to the whole
      // second.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit->nanos) / scale));
      if (value > kMax) return Invalid(original);
    }
    // Both terms are at most kMax, so the sum fits in uint64_t and can be checked afterwards.
    total += value;
    if (total > kMax) return Invalid(original);
  }
  int64_t signed_total = static_cast<int64_t>(total);
  // The total is at most kMax, so negating it cannot overflow.
  return std::chrono::nanoseconds(negative ? -signed_total : signed_total);
}

}  // namespace vtr::util
