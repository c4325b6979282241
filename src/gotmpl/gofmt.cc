#include "gotmpl/gofmt.h"

#include <cstdio>

#include "gotmpl/limits.h"
#include "gotmpl/strconv.h"
#include "util/duration.h"
#include "util/utf8.h"

namespace vtr::gotmpl {

namespace {

constexpr const char* kLower = "0123456789abcdefx";
constexpr const char* kUpper = "0123456789ABCDEFX";

struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;
  bool sharp_v = false;
  int wid = 0;
  int prec = 0;
};

bool TooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

bool IsStringValue(const Value& v) { return v.kind() == Kind::kString; }

bool HasStringMethod(const Value& v) {
  if (v.kind() == Kind::kObject) return v.object()->String().has_value();
  return v.kind() == Kind::kInt &&
         (v.num_type() == NumType::kDuration || v.num_type() == NumType::kMonth ||
          v.num_type() == NumType::kWeekday);
}

std::string StringMethod(const Value& v) {
  if (v.kind() == Kind::kObject) return *v.object()->String();
  static const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                                        "August", "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  int64_t i = v.int_value();
  switch (v.num_type()) {
    case NumType::kMonth:
      if (i >= 1 && i <= 12) return kMonths[i - 1];
      return "%!Month(" + std::to_string(i) + ")";
    case NumType::kWeekday:
      if (i >= 0 && i <= 6) return kDays[i];
      return "%!Weekday(" + std::to_string(i) + ")";
    default: return util::FormatDuration(i);
  }
}

bool IsBytes(const Value& v) { return v.kind() == Kind::kSlice && v.elem_type() == ElemType::kUint8; }

std::string BytesOf(const Value& v) {
  std::string out;
  out.reserve(v.len());
  for (size_t i = 0; i < v.len(); ++i) {
    Value b = v.At(i);
    out.push_back(static_cast<char>(b.kind() == Kind::kUint ? b.uint_value() : b.int_value()));
  }
  return out;
}

class Printer {
 public:
  std::string buf;
  Flags f;

  void PrintArg(const Value& arg, uint32_t verb);
  void DoPrintf(std::string_view format, std::span<const Value> args);

 private:
  // Padding and plain writes.
  void WritePadding(int n);
  void Pad(std::string_view s);
  void PadString(std::string_view s) { Pad(s); }

  // Formatting of each basic kind, as fmt's (*fmt) methods.
  void FmtBoolean(bool v) { PadString(v ? "true" : "false"); }
  void FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits);
  void FmtUnicode(uint64_t u);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtFloatRaw(double v, int size, char verb, int prec);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);

  // Dispatch per verb, as (*pp)'s methods.
  void BadVerb(uint32_t verb, const Value* current);
  void FmtBool(bool v, uint32_t verb, const Value& current);
  void FmtInt(const Value& v, uint32_t verb);
  void FmtFloat(const Value& v, uint32_t verb);
  void FmtString(std::string_view s, uint32_t verb, const Value& current);
  void FmtBytes(const Value& v, uint32_t verb);
  bool HandleMethods(const Value& v, uint32_t verb);
  void PrintValue(const Value& v, uint32_t verb, int depth);
  void FmtPointer(const Value& v, uint32_t verb);
  void WriteRune(uint32_t r) { buf.append(util::EncodeRune(r)); }

  std::string_view TruncateString(std::string_view s) const;

  // doPrintf state.
  bool erroring_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;

  std::pair<int, bool> IntFromArg(std::span<const Value> args, size_t* arg_num);
  size_t ArgNumber(size_t arg_num, std::string_view format, size_t* i, size_t num_args,
                   bool* found);
};

void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f.wid_present || f.wid == 0) {
    buf.append(s);
    return;
  }
  int width = f.wid - static_cast<int>(util::RuneCount(s));
  if (!f.minus) {
    WritePadding(width);
    buf.append(s);
  } else {
    buf.append(s);
    WritePadding(width);
  }
}

std::string_view Printer::TruncateString(std::string_view s) const {
  if (!f.prec_present) return s;
  int n = f.prec;
  size_t i = 0;
  while (i < s.size()) {
    if (n <= 0) return s.substr(0, i);
    --n;
    i += util::RuneLength(s.substr(i));
  }
  return s;
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = -u;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    if (prec == 0 && u == 0) {
      bool old_zero = f.zero;
      f.zero = false;
      WritePadding(f.wid);
      f.zero = old_zero;
      return;
    }
  } else if (f.zero && f.wid_present) {
    prec = f.wid;
    if (negative || f.plus || f.space) --prec;
  }
  std::string out;
  // Digits right to left.
  switch (base) {
    case 10:
      while (u >= 10) {
        out.push_back(static_cast<char>('0' + u % 10));
        u /= 10;
      }
      break;
    case 16:
      while (u >= 16) {
        out.push_back(digits[u & 0xF]);
        u >>= 4;
      }
      break;
    case 8:
      while (u >= 8) {
        out.push_back(static_cast<char>('0' + (u & 7)));
        u >>= 3;
      }
      break;
    case 2:
      while (u >= 2) {
        out.push_back(static_cast<char>('0' + (u & 1)));
        u >>= 1;
      }
      break;
  }
  out.push_back(digits[u]);
  while (prec > static_cast<int>(out.size())) out.push_back('0');
  if (f.sharp) {
    switch (base) {
      case 2: out.append("b0"); break;
      case 8:
        if (out.back() != '0') out.push_back('0');
        break;
      case 16:
        out.push_back(digits[16]);
        out.push_back('0');
        break;
    }
  }
  if (verb == 'O') out.append("o0");
  if (negative) {
    out.push_back('-');
  } else if (f.plus) {
    out.push_back('+');
  } else if (f.space) {
    out.push_back(' ');
  }
  std::string forward(out.rbegin(), out.rend());
  bool old_zero = f.zero;
  f.zero = false;
  Pad(forward);
  f.zero = old_zero;
}

void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (f.prec_present && f.prec > 4) prec = f.prec;
  std::string tail;
  if (f.sharp && u <= 0x10FFFF && IsPrint(static_cast<uint32_t>(u))) {
    tail = " '" + util::EncodeRune(static_cast<uint32_t>(u)) + "'";
  }
  std::string hex;
  while (u >= 16) {
    hex.push_back(kUpper[u & 0xF]);
    --prec;
    u >>= 4;
  }
  hex.push_back(kUpper[u]);
  --prec;
  while (prec > 0) {
    hex.push_back('0');
    --prec;
  }
  std::string out = "U+" + std::string(hex.rbegin(), hex.rend()) + tail;
  bool old_zero = f.zero;
  f.zero = false;
  Pad(out);
  f.zero = old_zero;
}

void Printer::FmtC(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? util::kRuneError : static_cast<uint32_t>(c);
  Pad(util::EncodeRune(r));
}

void Printer::FmtQc(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? util::kRuneError : static_cast<uint32_t>(c);
  Pad(QuoteRune(r, f.plus));
}

void Printer::FmtFloatRaw(double v, int size, char verb, int prec) {
  std::string num = FormatFloat(v, verb, prec, size);
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Pad(num);
    f.zero = old_zero;
    return;
  }
  if (f.sharp && verb != 'b') {
    // %#g and friends keep a decimal point and trailing zeros.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      --digits;
    }
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    if (f.zero && f.wid_present && f.wid > static_cast<int>(num.size())) {
      buf.push_back(num[0]);
      WritePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1, std::string::npos);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtS(std::string_view s) { PadString(TruncateString(s)); }

void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f.prec_present && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.wid_present) WritePadding(f.wid);
    return;
  }
  if (f.wid_present && f.wid > width && !f.minus) WritePadding(f.wid - width);
  if (f.sharp && !f.space) {
    buf.push_back('0');
    buf.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) buf.push_back(' ');
    if (f.space && f.sharp) {
      buf.push_back('0');
      buf.push_back(digits[16]);
    }
    unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f.wid_present && f.wid > width && f.minus) WritePadding(f.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  s = TruncateString(s);
  if (f.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    PadString(q);
    return;
  }
  PadString(Quote(s, f.plus));
}

void Printer::BadVerb(uint32_t verb, const Value* current) {
  erroring_ = true;
  buf.append("%!");
  WriteRune(verb);
  buf.push_back('(');
  if (current && !current->is_nil()) {
    buf.append(current->TypeName());
    buf.push_back('=');
    PrintArg(*current, 'v');
  } else {
    buf.append("<nil>");
  }
  buf.push_back(')');
  erroring_ = false;
}

void Printer::FmtBool(bool v, uint32_t verb, const Value& current) {
  if (verb == 't' || verb == 'v') {
    FmtBoolean(v);
  } else {
    BadVerb(verb, &current);
  }
}

void Printer::FmtInt(const Value& v, uint32_t verb) {
  bool is_signed = v.kind() == Kind::kInt;
  uint64_t u = is_signed ? static_cast<uint64_t>(v.int_value()) : v.uint_value();
  switch (verb) {
    case 'v':
      if (f.sharp_v && !is_signed) {
        // fmt0x64(v, true)
        bool sharp = f.sharp;
        f.sharp = true;
        FmtInteger(u, 16, false, 'v', kLower);
        f.sharp = sharp;
      } else {
        FmtInteger(u, 10, is_signed, verb, kLower);
      }
      break;
    case 'd': FmtInteger(u, 10, is_signed, verb, kLower); break;
    case 'b': FmtInteger(u, 2, is_signed, verb, kLower); break;
    case 'o':
    case 'O': FmtInteger(u, 8, is_signed, verb, kLower); break;
    case 'x': FmtInteger(u, 16, is_signed, verb, kLower); break;
    case 'X': FmtInteger(u, 16, is_signed, verb, kUpper); break;
    case 'c': FmtC(u); break;
    case 'q': FmtQc(u); break;
    case 'U': FmtUnicode(u); break;
    default: BadVerb(verb, &v);
  }
}

void Printer::FmtFloat(const Value& v, uint32_t verb) {
  int size = v.num_type() == NumType::kFloat32 ? 32 : 64;
  double x = v.float_value();
  switch (verb) {
    case 'v': FmtFloatRaw(x, size, 'g', f.prec_present ? f.prec : -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloatRaw(x, size, static_cast<char>(verb), f.prec_present ? f.prec : -1);
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      FmtFloatRaw(x, size, static_cast<char>(verb), f.prec_present ? f.prec : 6);
      break;
    default: BadVerb(verb, &v);
  }
}

void Printer::FmtString(std::string_view s, uint32_t verb, const Value& current) {
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's': FmtS(s); break;
    case 'x': FmtSbx(s, kLower); break;
    case 'X': FmtSbx(s, kUpper); break;
    case 'q': FmtQ(s); break;
    default: BadVerb(verb, &current);
  }
}

void Printer::FmtBytes(const Value& v, uint32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      if (f.sharp_v) {
        buf.append("[]byte{");
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) buf.append(", ");
          bool sharp = f.sharp;
          f.sharp = true;
          FmtInteger(v.At(i).uint_value(), 16, false, 'v', kLower);
          f.sharp = sharp;
        }
        buf.push_back('}');
      } else {
        buf.push_back('[');
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) buf.push_back(' ');
          FmtInteger(v.At(i).uint_value(), 10, false, verb, kLower);
        }
        buf.push_back(']');
      }
      break;
    case 's': FmtS(BytesOf(v)); break;
    case 'x': FmtSbx(BytesOf(v), kLower); break;
    case 'X': FmtSbx(BytesOf(v), kUpper); break;
    case 'q': FmtQ(BytesOf(v)); break;
    default: PrintValue(v, verb, 1); break;
  }
}

bool Printer::HandleMethods(const Value& v, uint32_t verb) {
  if (erroring_ || f.sharp_v) return false;
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      if (HasStringMethod(v)) {
        FmtString(StringMethod(v), verb, v);
        return true;
      }
      return false;
    default: return false;
  }
}

void Printer::FmtPointer(const Value& v, uint32_t verb) {
  uintptr_t address = reinterpret_cast<uintptr_t>(&v);
  switch (verb) {
    case 'v':
    case 'p': {
      bool sharp = f.sharp;
      f.sharp = true;
      FmtInteger(address, 16, false, 'v', kLower);
      f.sharp = sharp;
      break;
    }
    default: BadVerb(verb, &v);
  }
}

void Printer::PrintValue(const Value& v, uint32_t verb, int depth) {
  if (depth > kMaxValueNesting) {
    buf.append("...");
    return;
  }
  if (depth > 0 && !v.is_nil() && HandleMethods(v, verb)) return;
  switch (v.kind()) {
    case Kind::kInvalid:
    case Kind::kNil:
      if (depth == 0) {
        buf.append("<invalid reflect.Value>");
      } else if (f.sharp_v) {
        buf.append("interface {}(nil)");
      } else {
        PadString("<nil>");
      }
      return;
    case Kind::kBool: FmtBool(v.bool_value(), verb, v); return;
    case Kind::kInt:
    case Kind::kUint: FmtInt(v, verb); return;
    case Kind::kFloat: FmtFloat(v, verb); return;
    case Kind::kString: FmtString(v.str(), verb, v); return;
    case Kind::kMap: {
      if (f.sharp_v) {
        buf.append(v.TypeName());
        buf.push_back('{');
      } else {
        buf.append("map[");
      }
      bool first = true;
      for (const auto& key : v.Keys()) {
        if (!first) buf.append(f.sharp_v ? ", " : " ");
        first = false;
        PrintValue(Value::String(key), verb, depth + 1);
        buf.push_back(':');
        PrintValue(*v.Find(key), verb, depth + 1);
      }
      buf.push_back(f.sharp_v ? '}' : ']');
      return;
    }
    case Kind::kSlice: {
      if (IsBytes(v) && (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
        FmtBytes(v, verb);
        return;
      }
      if (f.sharp_v) {
        buf.append(v.TypeName());
        buf.push_back('{');
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) buf.append(", ");
          PrintValue(v.At(i), verb, depth + 1);
        }
        buf.push_back('}');
        return;
      }
      buf.push_back('[');
      for (size_t i = 0; i < v.len(); ++i) {
        if (i > 0) buf.push_back(' ');
        PrintValue(v.At(i), verb, depth + 1);
      }
      buf.push_back(']');
      return;
    }
    case Kind::kObject: {
      const Object* obj = v.object();
      if (obj->KindName() == "ptr") {
        if (depth == 0) buf.push_back('&');
      }
      if (f.sharp_v) buf.append(obj->TypeName());
      buf.push_back('{');
      bool first = true;
      for (const auto& [name, field] : obj->Fields()) {
        if (!first) buf.append(f.sharp_v ? ", " : " ");
        first = false;
        if (f.plus_v || f.sharp_v) {
          buf.append(name);
          buf.push_back(':');
        }
        PrintValue(field, verb, depth + 1);
      }
      buf.push_back('}');
      return;
    }
    case Kind::kFunc: FmtPointer(v, verb); return;
  }
}

void Printer::PrintArg(const Value& arg, uint32_t verb) {
  if (arg.is_nil()) {
    switch (verb) {
      case 'T':
      case 'v': PadString("<nil>"); break;
      default: BadVerb(verb, nullptr); break;
    }
    return;
  }
  switch (verb) {
    case 'T': FmtS(arg.TypeName()); return;
    case 'p':
      if (arg.kind() == Kind::kSlice || arg.kind() == Kind::kMap || arg.kind() == Kind::kFunc ||
          (arg.kind() == Kind::kObject && arg.object()->KindName() == "ptr")) {
        FmtPointer(arg, verb);
      } else {
        BadVerb(verb, &arg);
      }
      return;
    default: break;
  }
  switch (arg.kind()) {
    case Kind::kBool: FmtBool(arg.bool_value(), verb, arg); return;
    case Kind::kFloat: FmtFloat(arg, verb); return;
    case Kind::kInt:
      if (HasStringMethod(arg)) break;
      FmtInt(arg, verb);
      return;
    case Kind::kUint: FmtInt(arg, verb); return;
    case Kind::kString: FmtString(arg.str(), verb, arg); return;
    case Kind::kSlice:
      if (IsBytes(arg)) {
        FmtBytes(arg, verb);
        return;
      }
      break;
    default: break;
  }
  if (!HandleMethods(arg, verb)) PrintValue(arg, verb, 0);
}

std::pair<int, bool> Printer::IntFromArg(std::span<const Value> args, size_t* arg_num) {
  int num = 0;
  bool is_int = false;
  if (*arg_num < args.size()) {
    const Value& a = args[*arg_num];
    if (a.kind() == Kind::kInt && !TooLarge(a.int_value())) {
      num = static_cast<int>(a.int_value());
      is_int = true;
    } else if (a.kind() == Kind::kUint && a.uint_value() <= 1000000) {
      num = static_cast<int>(a.uint_value());
      is_int = true;
    }
    ++*arg_num;
  }
  return {num, is_int};
}

// parsenum: digits at s[*i..end); answers the number and whether there
// was one. A number beyond Go's limit consumes the rest of the format.
bool ParseNum(std::string_view s, size_t* i, size_t end, int* num) {
  *num = 0;
  if (*i >= end) return false;
  bool isnum = false;
  int64_t n = 0;
  size_t j = *i;
  for (; j < end && s[j] >= '0' && s[j] <= '9'; ++j) {
    if (TooLarge(n)) {
      *i = end;
      *num = 0;
      return false;
    }
    n = n * 10 + (s[j] - '0');
    isnum = true;
  }
  *num = static_cast<int>(n);
  *i = j;
  return isnum;
}

size_t Printer::ArgNumber(size_t arg_num, std::string_view format, size_t* i, size_t num_args,
                          bool* found) {
  *found = false;
  if (*i >= format.size() || format[*i] != '[') return arg_num;
  reordered_ = true;
  std::string_view rest = format.substr(*i);
  // parseArgNumber
  int index = 0;
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == ']') {
        size_t start = 1;
        int width;
        bool isnum = ParseNum(rest, &start, k, &width);
        if (!isnum || start != k) {
          wid = k + 1;
          ok = false;
        } else {
          index = width - 1;
          wid = k + 1;
          ok = true;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<size_t>(index) < num_args) {
    *i += wid;
    *found = true;
    return static_cast<size_t>(index);
  }
  good_arg_num_ = false;
  *i += wid;
  *found = ok;
  return arg_num;
}

void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  size_t i = 0;
  while (i < end) {
    good_arg_num_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // skip %
    f = Flags{};
    bool fast = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        if (c >= 'a' && c <= 'z' && arg_num < args.size()) {
          if (c == 'v') {
            f.sharp_v = f.sharp;
            f.sharp = false;
            f.plus_v = f.plus;
            f.plus = false;
          }
          PrintArg(args[arg_num], static_cast<uint32_t>(c));
          ++arg_num;
          ++i;
          fast = true;
        }
        break;
      }
    }
    if (fast) continue;

    arg_num = ArgNumber(arg_num, format, &i, args.size(), &after_index);
    if (i < end && format[i] == '*') {
      ++i;
      auto [wid, ok] = IntFromArg(args, &arg_num);
      f.wid = wid;
      f.wid_present = ok;
      if (!ok) buf.append("%!(BADWIDTH)");
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      after_index = false;
    } else {
      f.wid_present = ParseNum(format, &i, end, &f.wid);
      if (after_index && f.wid_present) good_arg_num_ = false;
    }
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      arg_num = ArgNumber(arg_num, format, &i, args.size(), &after_index);
      if (i < end && format[i] == '*') {
        ++i;
        auto [prec, ok] = IntFromArg(args, &arg_num);
        (void)ok;
        f.prec = prec;
        f.prec_present = ok;
        if (f.prec < 0) {
          f.prec = 0;
          f.prec_present = false;
        }
        if (!f.prec_present) buf.append("%!(BADPREC)");
        after_index = false;
      } else {
        f.prec_present = ParseNum(format, &i, end, &f.prec);
        if (!f.prec_present) {
          f.prec = 0;
          f.prec_present = true;
        }
      }
    }
    if (!after_index) arg_num = ArgNumber(arg_num, format, &i, args.size(), &after_index);
    if (i >= end) {
      buf.append("%!(NOVERB)");
      break;
    }
    uint32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= 0x80) size = util::DecodeRune(format.substr(i), &verb);
    i += size;
    if (verb == '%') {
      buf.push_back('%');
    } else if (!good_arg_num_) {
      buf.append("%!");
      WriteRune(verb);
      buf.append("(BADINDEX)");
    } else if (arg_num >= args.size()) {
      buf.append("%!");
      WriteRune(verb);
      buf.append("(MISSING)");
    } else {
      if (verb == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      PrintArg(args[arg_num], verb);
      ++arg_num;
    }
  }
  if (!reordered_ && arg_num < args.size()) {
    f = Flags{};
    buf.append("%!(EXTRA ");
    for (size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) buf.append(", ");
      if (args[k].is_nil()) {
        buf.append("<nil>");
      } else {
        buf.append(args[k].TypeName());
        buf.push_back('=');
        PrintArg(args[k], 'v');
      }
    }
    buf.push_back(')');
  }
}

}  // namespace

std::string Sprint(std::span<const Value> args) {
  Printer p;
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = IsStringValue(args[i]);
    if (i > 0 && !is_string && !prev_string) p.buf.push_back(' ');
    p.f = Flags{};
    p.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
  return std::move(p.buf);
}

std::string Sprintln(std::span<const Value> args) {
  Printer p;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) p.buf.push_back(' ');
    p.f = Flags{};
    p.PrintArg(args[i], 'v');
  }
  p.buf.push_back('\n');
  return std::move(p.buf);
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  Printer p;
  p.DoPrintf(format, args);
  return std::move(p.buf);
}

void AppendSprint(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Kind::kString: out->append(v.str()); return;
    case Kind::kInt:
      if (!HasStringMethod(v)) {
        char buf[24];
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.int_value()));
        out->append(buf, static_cast<size_t>(n));
        return;
      }
      break;
    default: break;
  }
  Printer p;
  p.PrintArg(v, 'v');
  out->append(p.buf);
}

std::string ToText(const Value& v) {
  std::string out;
  AppendSprint(&out, v);
  return out;
}

}  // namespace vtr::gotmpl
