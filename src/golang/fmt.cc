/*
 * Formats operands the way Go's fmt package does, appending to the printer's buffer. Printf runs a
 * Loop over the format: for each directive it fills the printer's flags, chooses an operand and
 * passes it with the verb to PrintfArgs. The Printer's typed methods choose a conversion by verb,
 * and the conversions read width, precision and flags from the shared f, most of them finishing in
 * Pad. Flags must therefore be reset before each operand, as the loop, Print and PrintJoined do.
 * Mistakes in a format are written into the output as text beginning with %! and do not stop the
 * formatting.
 */
#include "golang/fmt.h"

#include "golang/strconv.h"
#include "golang/utf8.h"

namespace vtr::golang {
namespace {

// The bound applies to widths, precisions and argument indexes, read from the format or taken from
// an operand.
bool TooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

// parsenum: digits at s[*i..end); answers the number and whether there
// was one. A number beyond Go's limit consumes the rest of the format.
bool ParseNum(std::string_view s, size_t* i, size_t end, int* num) {
  *num = 0;
  if (*i >= end) return false;
  bool isnum = false;
  int64_t n = 0;
  size_t j = *i;
  for (; j < end && s[j] >= '0' && s[j] <= '9'; ++j) {
    // Tested before each further digit is added, so n stays below about ten million and the cast
    // to int below loses nothing.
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

// doPrintf's state besides the printer.
struct Loop {
  Printer* p;
  const PrintfArgs& args;
  // Set as soon as a format contains an explicit index; it turns off the report of unused
  // operands, which could no longer be told by position.
  bool reordered = false;
  // Holds for one directive; when false, the verb is answered with BADINDEX instead of an operand.
  bool good_arg_num = true;

  std::pair<int, bool> IntFromArg(size_t* arg_num);
  size_t ArgNumber(size_t arg_num, std::string_view format, size_t* i, bool* found);
  void Run(std::string_view format);
};

std::pair<int, bool> Loop::IntFromArg(size_t* arg_num) {
  int num = 0;
  bool is_int = false;
  if (*arg_num < args.size()) {
    std::optional<int64_t> n = args.IntArg(*arg_num);
    if (n && !TooLarge(*n)) {
      num = static_cast<int>(*n);
      is_int = true;
    }
    // The operand is used up even when it is not a usable integer, so the verb then takes the one
    // after it.
    ++*arg_num;
  }
  return {num, is_int};
}

// Reads an index such as [2], counted from 1, and answers the operand position counted from 0.
// Without a bracket arg_num comes back unchanged. In %[2]d the bracket closes at k = 2, so index
// is 1 and *i moves on by 3.
size_t Loop::ArgNumber(size_t arg_num, std::string_view format, size_t* i, bool* found) {
  size_t num_args = args.size();
  *found = false;
  if (*i >= format.size() || format[*i] != '[') return arg_num;
  reordered = true;
  std::string_view rest = format.substr(*i);
  // parseArgNumber
  int index = 0;
  // If no closing bracket follows, only the opening one is skipped.
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == ']') {
        size_t start = 1;
        int width;
        bool isnum = ParseNum(rest, &start, k, &width);
        // start stops at the first byte that is not a digit, so anything but digits between the
        // brackets is refused.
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
  // [0] gives index -1 and fails here, as does an index past the last operand.
  if (ok && index >= 0 && static_cast<size_t>(index) < num_args) {
    *i += wid;
    *found = true;
    return static_cast<size_t>(index);
  }
  good_arg_num = false;
  *i += wid;
  *found = ok;
  return arg_num;
}

void Loop::Run(std::string_view format) {
  std::string& buf = p->buf;
  // A reference to the printer's own flags, so what is set here is what the conversions see.
  FmtFlags& f = p->f;
  size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered = false;
  size_t i = 0;
  while (i < end) {
    good_arg_num = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // skip %
    // Nothing carries over from the directive before.
    f = FmtFlags{};
    bool fast = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        // Minus wins over zero in either order: %-05d and %0-5d both pad with spaces on the right.
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        // Short path for a lower-case verb right after the flags, with no width, precision or
        // index. When no operand is left, the long path is taken, which reports the verb as
        // MISSING.
        if (c >= 'a' && c <= 'z' && arg_num < args.size()) {
          if (c == 'v') {
            // For %v the two flags move to fields of their own, so that conversions testing sharp
            // or plus do not apply them to a plain value.
            f.sharp_v = f.sharp;
            f.sharp = false;
            f.plus_v = f.plus;
            f.plus = false;
          }
          args.Print(p, arg_num, static_cast<uint32_t>(c));
          ++arg_num;
          // The break below skips the loop's increment, so the verb is stepped over here.
          ++i;
          fast = true;
        }
        break;
      }
    }
    if (fast) continue;

    arg_num = ArgNumber(arg_num, format, &i, &after_index);
    if (i < end && format[i] == '*') {
      ++i;
      auto [wid, ok] = IntFromArg(&arg_num);
      f.wid = wid;
      f.wid_present = ok;
      if (!ok) buf.append("%!(BADWIDTH)");
      // A negative width from an operand means left alignment: -5 acts as a width of 5 with the
      // minus flag.
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      // The index belonged to the star, so the verb may have one of its own, as in %[1]*[2]d.
      after_index = false;
    } else {
      f.wid_present = ParseNum(format, &i, end, &f.wid);
      // An index must come directly before a star or the verb; in %[3]2d a width follows it, which
      // is an error.
      if (after_index && f.wid_present) good_arg_num = false;
    }
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;
      arg_num = ArgNumber(arg_num, format, &i, &after_index);
      if (i < end && format[i] == '*') {
        ++i;
        auto [prec, ok] = IntFromArg(&arg_num);
        (void)ok;
        f.prec = prec;
        f.prec_present = ok;
        // A negative precision taken from an operand is treated like a missing one and reported.
        if (f.prec < 0) {
          f.prec = 0;
          f.prec_present = false;
        }
        if (!f.prec_present) buf.append("%!(BADPREC)");
        after_index = false;
      } else {
        f.prec_present = ParseNum(format, &i, end, &f.prec);
        // A point without digits means precision 0, so %.f prints no decimals.
        if (!f.prec_present) {
          f.prec = 0;
          f.prec_present = true;
        }
      }
    }
    // Skipped when an index was already read and not yet used, as that one belongs to the verb.
    if (!after_index) arg_num = ArgNumber(arg_num, format, &i, &after_index);
    if (i >= end) {
      buf.append("%!(NOVERB)");
      break;
    }
    uint32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    // A verb outside ASCII is decoded whole, so that the error text repeats the full character.
    if (verb >= 0x80) size = DecodeRune(format.substr(i), &verb);
    i += size;
    // Tested first because a literal percent sign needs no operand and is printed even when none
    // is left.
    if (verb == '%') {
      buf.push_back('%');
    } else if (!good_arg_num) {
      buf.append("%!");
      p->WriteRune(verb);
      buf.append("(BADINDEX)");
    } else if (arg_num >= args.size()) {
      buf.append("%!");
      p->WriteRune(verb);
      buf.append("(MISSING)");
    } else {
      if (verb == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      args.Print(p, arg_num, verb);
      ++arg_num;
    }
  }
  // Operands left over are listed at the end, with fresh flags so that the last directive does not
  // shape them.
  if (!reordered && arg_num < args.size()) {
    f = FmtFlags{};
    buf.append("%!(EXTRA ");
    for (size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) buf.append(", ");
      args.PrintExtra(p, k);
    }
    buf.push_back(')');
  }
}

}  // namespace

// The seventeenth character, at index 16, is the letter of the 0x or 0X prefix in matching case.
const char* const Printer::kLowerHex = "0123456789abcdefx";
const char* const Printer::kUpperHex = "0123456789ABCDEFX";

void Printer::WritePadding(int n) {
  // Callers may pass a difference that is zero or negative when the text already fills the width.
  if (n <= 0) return;
  buf.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f.wid_present || f.wid == 0) {
    buf.append(s);
    return;
  }
  // The width counts characters, not bytes: é in a width of 3 gets two fill characters though it
  // is two bytes long.
  int width = f.wid - static_cast<int>(RuneCount(s));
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
    // Precision also counts characters, so the cut never falls inside one: héllo at precision 2
    // gives hé, three bytes.
    if (n <= 0) return s.substr(0, i);
    --n;
    i += RuneLength(s.substr(i));
  }
  return s;
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, uint32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Unsigned negation gives the right magnitude even for the most negative value, 2^63.
  if (negative) u = -u;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    // An explicit precision of 0 prints the value 0 as no digits, leaving only blanks for the
    // width.
    if (prec == 0 && u == 0) {
      bool old_zero = f.zero;
      f.zero = false;
      WritePadding(f.wid);
      f.zero = old_zero;
      return;
    }
  } else if (f.zero && f.wid_present) {
    // Zero padding is turned into a minimum digit count, so the zeros land after the sign: %05d of
    // -42 reserves one place for the sign, makes 0042 and prints -0042.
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
  // The last digit, now smaller than the base. It is written outside the loops so that 0 still
  // prints one digit.
  out.push_back(digits[u]);
  while (prec > static_cast<int>(out.size())) out.push_back('0');
  // The text is still reversed, so prefixes are appended back to front: b0 becomes 0b. Octal gets
  // its leading zero only when padding has not already supplied one.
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
  // Any wanted zeros are already among the digits, so the remaining width is filled with blanks:
  // %06.3d of 42 gives three blanks and 042.
  f.zero = false;
  Pad(forward);
  f.zero = old_zero;
}

void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (f.prec_present && f.prec > 4) prec = f.prec;
  std::string tail;
  // With the # flag a printable character is shown after its number, as in U+0041 'A'.
  if (f.sharp && u <= 0x10FFFF && IsPrint(static_cast<uint32_t>(u))) {
    tail = " '" + EncodeRune(static_cast<uint32_t>(u)) + "'";
  }
  std::string hex;
  while (u >= 16) {
    hex.push_back(Printer::kUpperHex[u & 0xF]);
    // prec counts the digits still owed; what remains after the last one is made up with zeros, so
    // 0x41 becomes U+0041.
    --prec;
    u >>= 4;
  }
  hex.push_back(Printer::kUpperHex[u]);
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
  // Negative integers arrive as huge unsigned values and are replaced as well.
  uint32_t r = c > 0x10FFFF ? kRuneError : static_cast<uint32_t>(c);
  Pad(EncodeRune(r));
}

void Printer::FmtQc(uint64_t c) {
  uint32_t r = c > 0x10FFFF ? kRuneError : static_cast<uint32_t>(c);
  Pad(QuoteRune(r, f.plus));
}

void Printer::FmtFloat(double v, int size, char verb, int prec) {
  std::string num = FormatFloat(v, verb, prec, size);
  // From here num[0] is a sign or a blank, so the number itself starts at index 1 in the tests
  // below.
  if (num[0] != '-' && num[0] != '+') num.insert(0, 1, '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinities and NaN are padded with blanks, since zeros before them would make no sense.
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
        // The exponent is set aside so that added zeros go before it.
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        // Significant digits are counted down from the precision, leading zeros excluded. For %#g
        // of 1.5, 6 drops to 4, and four zeros give 1.50000.
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      // A plain 0 has no nonzero digit to count, yet its one digit is significant.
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
    // The sign goes out before the zeros: %07.2f of -1.5 gives -001.50.
    if (f.zero && f.wid_present && f.wid > static_cast<int>(num.size())) {
      buf.push_back(num[0]);
      WritePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1, std::string::npos);
      return;
    }
    Pad(num);
    return;
  }
  // A plus sign that nobody asked for is dropped.
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtS(std::string_view s) { Pad(TruncateString(s)); }

void Printer::FmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  // Here the precision counts input bytes, not hex digits.
  if (f.prec_present && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      // With both flags each byte has its own prefix and blanks lie between: two bytes take 8 + 1
      // = 9 places, as in 0x61 0x62.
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
  // The cut is made before quoting, so quotes and escapes do not count towards the precision.
  s = TruncateString(s);
  if (f.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  Pad(Quote(s, f.plus));
}

// Like the other typed methods, answers false with nothing written when the verb does not suit the
// type, so the caller can report it.
bool Printer::Bool(bool v, uint32_t verb) {
  if (verb != 't' && verb != 'v') return false;
  Pad(v ? "true" : "false");
  return true;
}

bool Printer::Integer(uint64_t u, bool is_signed, uint32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharp_v && !is_signed) {
        // fmt0x64(v, true)
        bool sharp = f.sharp;
        // The # flag was moved to sharp_v, so it is put back for this call to get the prefix: 255
        // prints as 0xff.
        f.sharp = true;
        FmtInteger(u, 16, false, 'v', kLowerHex);
        f.sharp = sharp;
      } else {
        FmtInteger(u, 10, is_signed, verb, kLowerHex);
      }
      return true;
    case 'd': FmtInteger(u, 10, is_signed, verb, kLowerHex); return true;
    case 'b': FmtInteger(u, 2, is_signed, verb, kLowerHex); return true;
    case 'o':
    case 'O': FmtInteger(u, 8, is_signed, verb, kLowerHex); return true;
    case 'x': FmtInteger(u, 16, is_signed, verb, kLowerHex); return true;
    case 'X': FmtInteger(u, 16, is_signed, verb, kUpperHex); return true;
    case 'c': FmtC(u); return true;
    case 'q': FmtQc(u); return true;
    case 'U': FmtUnicode(u); return true;
    default: return false;
  }
}

bool Printer::Float(double x, int size, uint32_t verb) {
  switch (verb) {
    // A precision of -1 is Go's request for the fewest digits that read back as the same value;
    // the fixed and exponent verbs below default to 6 instead.
    case 'v': FmtFloat(x, size, 'g', f.prec_present ? f.prec : -1); return true;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(x, size, static_cast<char>(verb), f.prec_present ? f.prec : -1); return true;
    case 'f':
    case 'e':
    case 'E':
    case 'F': FmtFloat(x, size, static_cast<char>(verb), f.prec_present ? f.prec : 6); return true;
    default: return false;
  }
}

bool Printer::String(std::string_view s, uint32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return true;
    case 's': FmtS(s); return true;
    case 'x': FmtSbx(s, kLowerHex); return true;
    case 'X': FmtSbx(s, kUpperHex); return true;
    case 'q': FmtQ(s); return true;
    default: return false;
  }
}

void Printer::WriteRune(uint32_t r) { buf.append(EncodeRune(r)); }

// Opens an error text such as %!d( and must be paired with EndBadVerb. The caller writes the
// description in between, while erroring is set.
void Printer::BeginBadVerb(uint32_t verb) {
  erroring = true;
  buf.append("%!");
  WriteRune(verb);
  buf.push_back('(');
}

void Printer::EndBadVerb() {
  buf.push_back(')');
  erroring = false;
}

void Printf(Printer* p, std::string_view format, const PrintfArgs& args) {
  Loop loop{p, args};
  loop.Run(format);
}

void Print(Printer* p, const PrintfArgs& args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args.IsString(i);
    // A blank separates two operands only when neither is a string: "a", 1, 2, "b" prints as a1
    // 2b.
    if (i > 0 && !is_string && !prev_string) p->buf.push_back(' ');
    p->f = FmtFlags{};
    args.Print(p, i, 'v');
    prev_string = is_string;
  }
}

// Unlike Print, puts a blank between operands whatever their types, and adds no line break.
void PrintJoined(Printer* p, const PrintfArgs& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) p->buf.push_back(' ');
    p->f = FmtFlags{};
    args.Print(p, i, 'v');
  }
}

}  // namespace vtr::golang
