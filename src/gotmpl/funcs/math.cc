// Integer and float math and number conversions. The float family computes
// in exact decimal arithmetic on the shortest decimal form of its operands,
// as the library does, so 0.1 plus 0.2 is 0.3.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "golang/strconv.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/gofmt.h"

namespace vtr::gotmpl::funcs {
namespace {

// ---- exact decimals ------------------------------------------------------------

// Magnitudes as decimal digit strings without leading zeros ("0" is zero).
int CmpMag(const std::string& a, const std::string& b) {
  // Without leading zeros the longer string is the larger number, as 99 < 100, and at equal length
  // character order is numeric order. The functions below trim their results to keep this true.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Stops before the last digit, so 000 becomes 0 and not an empty string.
std::string Trim0(std::string s) {
  size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return s.substr(i);
}

// Adds from the last digit backwards and reverses at the end. The loop runs on while a carry is
// left: 95 + 7 pushes 2, 0, 1 and yields 102.
std::string AddMag(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return Trim0(out);
}

// REQUIRES: a >= b
std::string SubMag(const std::string& a, const std::string& b) {
  // Works from the last digit with a borrow: 100 - 1 pushes 9, 9, 0, which reverses to 099 and
  // trims to 99. A borrow left after the first digit of a would be lost, hence the requirement.
  std::string out;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += 10;
    out.push_back(static_cast<char>('0' + d));
  }
  std::reverse(out.begin(), out.end());
  return Trim0(out);
}

// Schoolbook product: digit pairs are summed by column first, and carries are settled afterwards
// from right to left. 12 * 34 collects 0, 3, 10, 8, which becomes 0408 and then 408. The product
// has at most as many digits as both operands together, so acc cannot overflow its front.
std::string MulMag(const std::string& a, const std::string& b) {
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    }
  }
  for (size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int d : acc) out.push_back(static_cast<char>('0' + d));
  return Trim0(out);
}

// Quotient and remainder of magnitudes. REQUIRES: b != "0".
std::pair<std::string, std::string> DivMag(const std::string& a, const std::string& b) {
  std::string q;
  std::string r = "0";
  for (char c : a) {
    // Long division, one digit of a at a time. r is below b before a digit comes down, so at most
    // nine subtractions follow and d stays a single digit. The trim turns 0 followed by 7 into 7,
    // as CmpMag needs.
    r = Trim0(r + c);
    int d = 0;
    while (CmpMag(r, b) >= 0) {
      r = SubMag(r, b);
      ++d;
    }
    q.push_back(static_cast<char>('0' + d));
  }
  // For 17 / 5 the digits collected are 03, so the quotient is 3 and the remainder 2.
  return {Trim0(q.empty() ? "0" : q), r};
}

// A value can have several forms, such as 3e0 and 30e-1, so magnitudes are comparable only at the
// same exponent. Zero is kept non-negative by the functions below.
struct Decimal {
  bool neg = false;
  std::string mag = "0";  // coefficient
  int exp = 0;            // value = ±mag * 10^exp

  bool zero() const { return mag == "0"; }
};

// Takes the shortest digits that read back as f and makes an integer coefficient of them. f must
// be finite, which DecimalFold checks: the text of an infinity has no exponent to parse.
Decimal FromFloat(double f) {
  Decimal d;
  if (f == 0) return d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // std::from_chars does not accept a leading +, which to_chars writes for exponents from zero up.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exp10);
  d.neg = f < 0;
  // The point sat after the first digit, so each further digit lowers the exponent by one: 1.25
  // prints as 1.25e+00, has the digits 125 and gets 0 - 3 + 1 = -2.
  d.exp = exp10 - static_cast<int>(digits.size()) + 1;
  d.mag = Trim0(digits);
  return d;
}

// `d` with its coefficient scaled to exponent `exp` (REQUIRES exp <= d.exp).
std::string ScaledMag(const Decimal& d, int exp) {
  // Zero is not padded, because 000 would fail both zero() and CmpMag's length test. Other values
  // gain zeros: 125e-2 at exponent -3 becomes 1250.
  if (d.zero()) return "0";
  return d.mag + std::string(static_cast<size_t>(d.exp - exp), '0');
}

// Both operands go to the smaller exponent, where padding adds zeros and loses no digit. 1.25 +
// 0.1 adds 125 and 10 at exponent -2 and gives 135.
Decimal AddDec(const Decimal& a, const Decimal& b) {
  int exp = std::min(a.exp, b.exp);
  std::string x = ScaledMag(a, exp);
  std::string y = ScaledMag(b, exp);
  Decimal out;
  out.exp = exp;
  if (a.neg == b.neg) {
    out.mag = AddMag(x, y);
    out.neg = a.neg;
  } else if (CmpMag(x, y) >= 0) {
    // With opposite signs the smaller magnitude is taken from the larger, as SubMag requires, and
    // the larger one gives the sign.
    out.mag = SubMag(x, y);
    out.neg = a.neg;
  } else {
    out.mag = SubMag(y, x);
    out.neg = b.neg;
  }
  // -5 + 5 would otherwise keep the sign of a and give a negative zero.
  if (out.zero()) out.neg = false;
  return out;
}

Decimal NegDec(Decimal d) {
  if (!d.zero()) d.neg = !d.neg;
  return d;
}

// Exact: the coefficients multiply and the exponents add. 1.2 * 0.5 is 12e-1 * 5e-1 = 60e-2, with
// the trailing zero kept.
Decimal MulDec(const Decimal& a, const Decimal& b) {
  Decimal out;
  out.mag = MulMag(a.mag, b.mag);
  out.exp = a.exp + b.exp;
  out.neg = !out.zero() && a.neg != b.neg;
  return out;
}

// a / b rounded half away from zero to 16 decimal places.
Result<Decimal> DivDec(const Decimal& a, const Decimal& b) {
  if (b.zero()) return Error("decimal division by 0");
  constexpr int kPrecision = 16;
  // q = a / b * 10^p = a.mag * 10^(a.exp - b.exp + p) / b.mag
  int shift = a.exp - b.exp + kPrecision;
  std::string num = a.mag;
  std::string den = b.mag;
  // Whichever side needs it gets the zeros, so both stay integers. 1 / 3 has shift 16 and divides
  // 10^16 by 3; 1e-20 / 1 has shift -4, divides 1 by 10000 and rounds to 0.
  if (shift >= 0) {
    num += std::string(static_cast<size_t>(shift), '0');
  } else {
    den += std::string(static_cast<size_t>(-shift), '0');
  }
  // 2 / 3 gives 6666666666666666 with remainder 2; twice that is 4 >= 3, so the last digit becomes
  // 7. The sign is set afterwards, which makes a half round away from zero on both sides.
  auto [q, r] = DivMag(Trim0(num), Trim0(den));
  // Round: 2r >= den rounds away from zero.
  if (CmpMag(AddMag(r, r), Trim0(den)) >= 0) q = AddMag(q, "1");
  Decimal out;
  out.mag = q;
  out.exp = -kPrecision;
  out.neg = !out.zero() && a.neg != b.neg;
  return out;
}

// The coefficient is an integer, so the text has no decimal point and strtod reads it alike in
// every locale. 3e-1 gives the double nearest to 0.3; a value too large for a double gives an
// infinity.
double ToDouble(const Decimal& d) {
  std::string text = (d.neg ? "-" : "") + d.mag + "e" + std::to_string(d.exp);
  return std::strtod(text.c_str(), nullptr);
}

enum class Op { kAdd, kSub, kMul, kDiv };

// The library's decimal fold over toFloat64 of the operands.
Result<Value> DecimalFold(const Value& first, std::span<const Value> rest, Op op) {
  // NaN and infinities have no decimal form and FromFloat cannot take them, so they end the fold,
  // here for the first operand and in the loop for the others.
  double f0 = ToFloat64(first);
  if (std::isnan(f0) || std::isinf(f0))
    return Error("Cannot create a Decimal from " + golang::FormatFloat(f0, 'g', -1));
  Decimal acc = FromFloat(f0);
  for (const Value& v : rest) {
    double f = ToFloat64(v);
    if (std::isnan(f) || std::isinf(f))
      return Error("Cannot create a Decimal from " + golang::FormatFloat(f, 'g', -1));
    Decimal d = FromFloat(f);
    switch (op) {
      case Op::kAdd: acc = AddDec(acc, d); break;
      case Op::kSub: acc = AddDec(acc, NegDec(d)); break;
      case Op::kMul: acc = MulDec(acc, d); break;
      case Op::kDiv: {
        auto q = DivDec(acc, d);
        if (!q.ok()) return q.error();
        acc = *q;
        break;
      }
    }
    // Products are exact, and each factor can add up to 17 digits. The cap bounds the time and
    // memory spent on the digit strings.
    if (acc.mag.size() > 4096) return Error("decimal result too large");
  }
  return Float(ToDouble(acc));
}

// ---- integers ---------------------------------------------------------------------

int64_t Wrap(uint64_t u) { return static_cast<int64_t>(u); }

// Sums as uint64_t, where overflow wraps modulo 2^64 as Go's int64 does, while signed overflow is
// undefined in C++. INT64_MAX plus 1 gives INT64_MIN. Add1, Sub and Mul use the same route.
Result<Value> Add(Args a) {
  uint64_t sum = 0;
  for (const Value& v : a) sum += static_cast<uint64_t>(ToInt64(v));
  return Int64(Wrap(sum));
}
Result<Value> Add1(Args a) { return Int64(Wrap(static_cast<uint64_t>(ToInt64(a[0])) + 1)); }
Result<Value> Sub(Args a) {
  return Int64(Wrap(static_cast<uint64_t>(ToInt64(a[0])) - static_cast<uint64_t>(ToInt64(a[1]))));
}
Result<Value> Mul(Args a) {
  uint64_t product = static_cast<uint64_t>(ToInt64(a[0]));
  for (const Value& v : a.subspan(1)) product *= static_cast<uint64_t>(ToInt64(v));
  return Int64(Wrap(product));
}
Result<Value> Div(Args a) {
  int64_t x = ToInt64(a[0]);
  int64_t y = ToInt64(a[1]);
  if (y == 0) return Error("runtime error: integer divide by zero");
  // The true quotient 2^63 does not fit in int64_t, so dividing would be undefined in C++; Go
  // wraps to the dividend.
  if (x == INT64_MIN && y == -1) return Int64(INT64_MIN);
  // Truncates toward zero as Go does: -7 / 2 is -3, and Mod gives -1 for the same operands.
  return Int64(x / y);
}
Result<Value> Mod(Args a) {
  int64_t x = ToInt64(a[0]);
  int64_t y = ToInt64(a[1]);
  if (y == 0) return Error("runtime error: integer divide by zero");
  // The remainder by -1 is 0 for every x, and computing it for INT64_MIN would be undefined.
  if (y == -1) return Int64(0);
  return Int64(x % y);
}
Result<Value> Max(Args a) {
  int64_t m = ToInt64(a[0]);
  for (const Value& v : a.subspan(1)) m = std::max(m, ToInt64(v));
  return Int64(m);
}
Result<Value> Min(Args a) {
  int64_t m = ToInt64(a[0]);
  for (const Value& v : a.subspan(1)) m = std::min(m, ToInt64(v));
  return Int64(m);
}

// ---- floats -------------------------------------------------------------------------

Result<Value> Addf(Args a) { return DecimalFold(Float(0), a, Op::kAdd); }
// The constant is passed as a span of one element, which must live until the fold returns.
Result<Value> Add1f(Args a) {
  Value one = Float(1);
  return DecimalFold(a[0], std::span<const Value>(&one, 1), Op::kAdd);
}
// Subf, Mulf and Divf start from their first operand and fold left to right: 10, 3, 2 gives 5 for
// Subf. Addf starts from 0, so it also works with no operands.
Result<Value> Subf(Args a) { return DecimalFold(a[0], a.subspan(1), Op::kSub); }
Result<Value> Mulf(Args a) { return DecimalFold(a[0], a.subspan(1), Op::kMul); }
Result<Value> Divf(Args a) { return DecimalFold(a[0], a.subspan(1), Op::kDiv); }
Result<Value> Maxf(Args a) {
  double m = ToFloat64(a[0]);
  for (const Value& v : a.subspan(1)) m = std::fmax(m, ToFloat64(v));
  return Float(m);
}
Result<Value> Minf(Args a) {
  double m = ToFloat64(a[0]);
  for (const Value& v : a.subspan(1)) m = std::fmin(m, ToFloat64(v));
  return Float(m);
}
Result<Value> Floor(Args a) { return Float(std::floor(ToFloat64(a[0]))); }
Result<Value> Ceil(Args a) { return Float(std::ceil(ToFloat64(a[0]))); }
Result<Value> Round(Args a) {
  // The optional third argument is the fraction from which to round up. 2.75 to 1 place scales to
  // 27.5; the fraction 0.5 reaches the default, giving 28 and so 2.8, while a threshold of 0.6
  // gives 2.7.
  double round_on = a.size() > 2 ? a[2].float_value() : 0.5;
  double val = ToFloat64(a[0]);
  double pow = std::pow(10, static_cast<double>(a[1].int_value()));
  double digit = pow * val;
  double intpart;
  double frac = std::modf(digit, &intpart);
  double rounded = frac >= round_on ? std::ceil(digit) : std::floor(digit);
  return Float(rounded / pow);
}

// ---- conversions and sequences -------------------------------------------------------

Result<Value> IntFn(Args a) { return Int(ToInt64(a[0])); }
Result<Value> Int64Fn(Args a) { return Int64(ToInt64(a[0])); }
Result<Value> Float64Fn(Args a) { return Float(ToFloat64(a[0])); }

// Text that does not parse in base 10 gives 0, without an error.
Result<Value> Atoi(Args a) {
  int64_t i;
  if (!golang::ParseInt(a[0].str(), 10, &i)) return Int(0);
  return Int(i);
}

// Reads the argument's text as octal: 755 gives 7 * 64 + 5 * 8 + 5 = 493. Text that does not parse
// gives 0.
Result<Value> ToDecimal(Args a) {
  int64_t i;
  if (!golang::ParseInt(ToText(a[0]), 8, &i)) return Int64(0);
  return Int64(i);
}

// Lists the numbers from start up to but not including stop, counting down when stop is below
// start. A step of zero or away from stop gives an empty list instead of an endless loop.
Result<std::vector<Value>> UntilStep(int64_t start, int64_t stop, int64_t step) {
  std::vector<Value> v;
  // Caps the number of elements, and with it the memory one template call can take.
  constexpr size_t kMax = kMaxBuild / 16;
  if (stop < start) {
    if (step >= 0) return v;
    for (int64_t i = start; i > stop; i += step) {
      if (v.size() >= kMax) return Error("sequence exceeds " + std::to_string(kMax) + " elements");
      v.push_back(Int(i));
      // Leaves before i += step could overflow. step is negative here, so the subtraction in the
      // test stays in range; the upward loop has the mirrored test.
      if (i < INT64_MIN - step) break;
    }
    return v;
  }
  if (step <= 0) return v;
  for (int64_t i = start; i < stop; i += step) {
    if (v.size() >= kMax) return Error("sequence exceeds " + std::to_string(kMax) + " elements");
    v.push_back(Int(i));
    if (i > INT64_MAX - step) break;
  }
  return v;
}

Result<Value> Until(Args a) {
  int64_t count = a[0].int_value();
  // Counts away from zero: 3 gives 0 1 2, and -3 gives 0 -1 -2.
  auto v = UntilStep(0, count, count < 0 ? -1 : 1);
  if (!v.ok()) return v.error();
  return Value::Slice(std::move(v).value(), ElemType::kInt);
}

Result<Value> UntilStepFn(Args a) {
  auto v = UntilStep(a[0].int_value(), a[1].int_value(), a[2].int_value());
  if (!v.ok()) return v.error();
  return Value::Slice(std::move(v).value(), ElemType::kInt);
}

// Go's wrapping integer addition.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Unlike UntilStep, the end is included, so one is added to it in the direction of travel. The
// result is text, the numbers joined by blanks.
Result<Value> Seq(Args a) {
  int64_t increment = 1;
  Result<std::vector<Value>> items = std::vector<Value>{};
  switch (a.size()) {
    case 1: {
      int64_t start = 1;
      int64_t end = a[0].int_value();
      // The start is 1, so 3 gives 1 2 3 through a stop of 4, and -2 gives 1 0 -1 -2 through a
      // stop of -3.
      if (end < start) increment = -1;
      items = UntilStep(start, WrapAdd(end, increment), increment);
      break;
    }
    case 2: {
      int64_t start = a[0].int_value();
      int64_t end = a[1].int_value();
      int64_t step = end < start ? -1 : 1;
      items = UntilStep(start, WrapAdd(end, step), step);
      break;
    }
    case 3: {
      int64_t start = a[0].int_value();
      // With three arguments the step is in the middle: 1 2 5 gives 1 3 5, and 5 -2 1 gives 5 3 1.
      int64_t step = a[1].int_value();
      int64_t end = a[2].int_value();
      if (end < start) {
        increment = -1;
        // A rising step cannot reach a lower end, so the result is empty text.
        if (step > 0) return Str("");
      }
      items = UntilStep(start, WrapAdd(end, increment), step);
      break;
    }
    default: return Str("");
  }
  if (!items.ok()) return items.error();
  std::string out;
  for (const Value& v : *items) {
    if (!out.empty()) out.push_back(' ');
    out.append(std::to_string(v.int_value()));
  }
  return Str(std::move(out));
}

}  // namespace

void AddMathFuncs(FuncMap* m) {
  Def(m, "add", Add, {P::kAny}, true);
  Def(m, "add1", Add1, {P::kAny});
  Def(m, "sub", Sub, {P::kAny, P::kAny});
  Def(m, "mul", Mul, {P::kAny, P::kAny}, true);
  Def(m, "div", Div, {P::kAny, P::kAny});
  Def(m, "mod", Mod, {P::kAny, P::kAny});
  Def(m, "max", Max, {P::kAny, P::kAny}, true);
  Def(m, "biggest", Max, {P::kAny, P::kAny}, true);
  Def(m, "min", Min, {P::kAny, P::kAny}, true);
  Def(m, "addf", Addf, {P::kAny}, true);
  Def(m, "add1f", Add1f, {P::kAny});
  Def(m, "subf", Subf, {P::kAny, P::kAny}, true);
  Def(m, "mulf", Mulf, {P::kAny, P::kAny}, true);
  Def(m, "divf", Divf, {P::kAny, P::kAny}, true);
  Def(m, "maxf", Maxf, {P::kAny, P::kAny}, true);
  Def(m, "minf", Minf, {P::kAny, P::kAny}, true);
  Def(m, "floor", Floor, {P::kAny});
  Def(m, "ceil", Ceil, {P::kAny});
  Def(m, "round", Round, {P::kAny, P::kInt, P::kFloat64}, true);
  Def(m, "int", IntFn, {P::kAny});
  Def(m, "int64", Int64Fn, {P::kAny});
  Def(m, "float64", Float64Fn, {P::kAny});
  Def(m, "atoi", Atoi, {P::kString});
  Def(m, "toDecimal", ToDecimal, {P::kAny});
  Def(m, "until", Until, {P::kInt});
  Def(m, "untilStep", UntilStepFn, {P::kInt, P::kInt, P::kInt});
  Def(m, "seq", Seq, {P::kInt}, true);
}

}  // namespace vtr::gotmpl::funcs
