/*
 * Registers template functions and gives them the value conversions and text operations they
 * share. A dynamic Value is dispatched on its kind. Numeric text goes through the golang parsers
 * and falls back to 0 when they refuse it, while other text conversions end in ToText. The text
 * half decodes UTF-8 into code points, maps or classifies them one at a time, and encodes the
 * result again. ASCII is answered by plain comparisons; beyond it most questions go to one shared
 * locale object, created on first use.
 */
#include "gotmpl/funcs/util.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cwctype>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/gofmt.h"

namespace vtr::gotmpl::funcs {
namespace {

// The C.UTF-8 locale for Unicode case mapping and classes; the process
// locale is never changed.
locale_t Utf8Locale() {
  // A function-local static is initialised once even when several threads arrive together, so
  // callers need no setup call or lock.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// cast's trimZeroDecimal: "1.00" is "1".
std::string_view TrimZeroDecimal(std::string_view s) {
  // Scans backwards and cuts only at a dot that has nothing but zeros, and at least one, after it.
  // "10.00" becomes "10", but "100" stops at the 1 and "1.50" at the 5, so both come back whole.
  // The result is a view into the caller's text.
  bool found_zero = false;
  for (size_t i = s.size(); i > 0; --i) {
    switch (s[i - 1]) {
      case '.':
        if (found_zero) return s.substr(0, i - 1);
        break;
      case '0': found_zero = true; break;
      default: return s;
    }
  }
  return s;
}

// Go's conversion of a float to int64 on amd64: out of range and NaN give
// the smallest int64.
int64_t FloatToInt64(double f) {
  // The cast below is undefined in C++ for values that don't fit, so they must be caught first.
  // The bound is 2^63: that value itself is already too large, whereas -2^63 fits exactly, hence
  // >= on one side and < on the other.
  if (std::isnan(f) || f >= 9.2233720368547758e18 || f < -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(f);
}

}  // namespace

void Def(FuncMap* m, std::string name, FuncBody fn, std::vector<ParamType> params, bool variadic) {
  m->Add(Function{std::move(name), std::move(fn), std::move(params), variadic});
}

void DefMutating(FuncMap* m, std::string name, NativeFunc fn, std::vector<ParamType> params,
                 bool variadic) {
  Function f{std::move(name), fn, std::move(params), variadic};
  // Must be set before the next line moves f into the map.
  f.mutates = true;
  m->Add(std::move(f));
}

int64_t ToInt64(const Value& v) {
  switch (v.kind()) {
    // A duration is stored as an integer but converts to 0, here and in ToFloat64.
    case Kind::kInt: return v.num_type() == NumType::kDuration ? 0 : v.int_value();
    // Values above INT64_MAX wrap to negative: 2^64 - 1 becomes -1.
    case Kind::kUint: return static_cast<int64_t>(v.uint_value());
    case Kind::kFloat: return FloatToInt64(v.float_value());
    case Kind::kBool: return v.bool_value() ? 1 : 0;
    case Kind::kString: {
      int64_t i;
      // Only an all-zero fraction is dropped, so "3.0" gives 3 while "3.5" fails to parse as an
      // integer and gives 0 rather than 3.
      if (golang::ParseInt(TrimZeroDecimal(v.str()), 0, &i)) return i;
      return 0;
    }
    default: return 0;
  }
}

double ToFloat64(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return v.num_type() == NumType::kDuration ? 0 : static_cast<double>(v.int_value());
    // A double holds 53 bits of precision, so larger integers may be rounded.
    case Kind::kUint: return static_cast<double>(v.uint_value());
    case Kind::kFloat: return v.float_value();
    case Kind::kBool: return v.bool_value() ? 1 : 0;
    case Kind::kString: {
      double f;
      if (golang::ParseFloat(v.str(), &f)) return f;
      return 0;
    }
    default: return 0;
  }
}

std::string Sprint1(const Value& v) { return ToText(v); }

std::string StrVal(const Value& v) {
  switch (v.kind()) {
    case Kind::kString: return std::string(v.str());
    case Kind::kSlice:
      // A list of bytes is taken as raw text: elements 104 and 105 give "hi". Lists of other
      // element types leave the switch and are formatted by ToText.
      if (v.elem_type() == ElemType::kUint8) {
        std::string out;
        for (size_t i = 0; i < v.len(); ++i) out.push_back(static_cast<char>(v.At(i).uint_value()));
        return out;
      }
      break;
    case Kind::kObject:
      // An object that yields no string falls through to ToText.
      if (auto s = v.object()->String()) return *s;
      break;
    case Kind::kInvalid: return "<nil>";
    default: break;
  }
  return ToText(v);
}

bool IsList(const Value& v) { return v.kind() == Kind::kSlice; }

// Copies every element, nil ones included, unlike StrSlice. A value that is not a list gives the
// same empty vector as an empty list, so call IsList first where the difference matters.
std::vector<Value> Elements(const Value& v) {
  std::vector<Value> out;
  if (v.kind() != Kind::kSlice) return out;
  out.reserve(v.len());
  for (size_t i = 0; i < v.len(); ++i) out.push_back(v.At(i));
  return out;
}

std::vector<std::string> StrSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.kind() == Kind::kSlice) {
    for (size_t i = 0; i < v.len(); ++i) {
      Value e = v.At(i);
      // Nil elements are dropped, so the result can be shorter than the list and its indexes need
      // not match: ("a", nil, "b") gives "a", "b".
      if (e.kind() == Kind::kNil) continue;
      out.push_back(StrVal(e));
    }
    return out;
  }
  if (v.is_nil()) return out;
  out.push_back(StrVal(v));
  return out;
}

uint32_t ToUpperRune(uint32_t r) {
  // ASCII letters of the two cases lie 32 apart: 'a' is 97 and 'A' is 65.
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(r), Utf8Locale()));
}

uint32_t ToLowerRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(r), Utf8Locale()));
}

uint32_t ToTitleRune(uint32_t r) {
  // Title case differs from upper case only for a few digraphs.
  switch (r) {
    // Each group holds the upper, title and lower form of one digraph, and all three map to the
    // middle one. ToUpperRune would turn 0x01C6 into 0x01C4 instead of 0x01C5.
    case 0x01C4:
    case 0x01C5:
    case 0x01C6: return 0x01C5;
    case 0x01C7:
    case 0x01C8:
    case 0x01C9: return 0x01C8;
    case 0x01CA:
    case 0x01CB:
    case 0x01CC: return 0x01CB;
    case 0x01F1:
    case 0x01F2:
    case 0x01F3: return 0x01F2;
    default: return ToUpperRune(r);
  }
}

bool IsUpperRune(uint32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  return iswupper_l(static_cast<wint_t>(r), Utf8Locale()) != 0;
}

bool IsLowerRune(uint32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z';
  return iswlower_l(static_cast<wint_t>(r), Utf8Locale()) != 0;
}

bool IsLetterRune(uint32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return iswalpha_l(static_cast<wint_t>(r), Utf8Locale()) != 0 &&
         iswdigit_l(static_cast<wint_t>(r), Utf8Locale()) == 0;
}

bool IsDigitRune(uint32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  // Decimal digits of other scripts are letters for glibc's iswalpha; the
  // common blocks are listed here.
  static const uint32_t kZeros[] = {0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                    0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0,
                                    0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};
  // Each entry is the zero of a run of ten consecutive digits, so 0x0665 matches through 0x0660.
  // Digits of a script not in the table give false.
  for (uint32_t z : kZeros) {
    if (r >= z && r <= z + 9) return true;
  }
  return false;
}

bool IsPunctRune(uint32_t r) {
  // ASCII is listed by hand because C's punctuation class also takes $ + < = > ^ ` | and ~, which
  // Unicode classes as symbols.
  if (r < 0x80) {
    switch (r) {
      case '!':
      case '"':
      case '#':
      case '%':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case ',':
      case '-':
      case '.':
      case '/':
      case ':':
      case ';':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '_':
      case '{':
      case '}': return true;
      default: return false;
    }
  }
  return iswpunct_l(static_cast<wint_t>(r), Utf8Locale()) != 0;
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The mapping is one code point to one code point, but the encoded length may change, so the
  // reserved size is only an estimate.
  for (uint32_t r : Runes(s)) out.append(golang::EncodeRune(ToUpperRune(r)));
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (uint32_t r : Runes(s)) out.append(golang::EncodeRune(ToLowerRune(r)));
  return out;
}

std::vector<uint32_t> Runes(std::string_view s) {
  std::vector<uint32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound on the number of
  // runes.
  out.reserve(s.size());
  while (!s.empty()) {
    uint32_t r;
    size_t w = golang::DecodeRune(s, &r);
    out.push_back(r);
    s.remove_prefix(w);
  }
  return out;
}

// Restores valid text passed through Runes, but not invalid bytes, which come back as the
// three-byte encoding of U+FFFD.
std::string FromRunes(std::span<const uint32_t> runes) {
  std::string out;
  out.reserve(runes.size());
  for (uint32_t r : runes) out.append(golang::EncodeRune(r));
  return out;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  std::string current;
  bool in_field = false;
  while (i < s.size()) {
    uint32_t r;
    size_t w = golang::DecodeRune(s.substr(i), &r);
    if (golang::IsSpace(r)) {
      // Emits only when a field is open, so leading, trailing and repeated spaces produce no empty
      // parts: "  a  b " gives "a", "b".
      if (in_field) {
        out.push_back(std::move(current));
        // A moved-from string has unspecified contents, so it is cleared before the next field is
        // collected.
        current.clear();
        in_field = false;
      }
    } else {
      // Copies the source bytes instead of re-encoding the rune, which keeps invalid bytes
      // unchanged.
      current.append(s.substr(i, w));
      in_field = true;
    }
    i += w;
  }
  if (in_field) out.push_back(std::move(current));
  return out;
}

// n caps the number of parts, with the last one holding the unsplit rest: "a,b,c" on "," with n =
// 2 gives "a", "b,c". A negative n sets no limit, and 0 gives no parts at all.
std::vector<std::string> Split(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // Each UTF-8 sequence becomes a part.
    while (!s.empty() && (n < 0 || static_cast<int>(out.size()) < n - 1)) {
      size_t w = golang::RuneLength(s);
      out.emplace_back(s.substr(0, w));
      s.remove_prefix(w);
    }
    // The rest left by the limit becomes the last part: "abc" with n = 2 gives "a", "bc". Empty
    // text gives no parts in this branch.
    if (!s.empty()) out.emplace_back(s);
    return out;
  }
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  // Added even when empty, so "a," gives "a" and "", and empty text with a non-empty separator
  // gives one empty part.
  out.emplace_back(s);
  return out;
}

}  // namespace vtr::gotmpl::funcs
