/*
 * Prints template Values as text by walking each Value and sending its leaves to golang::Printer,
 * which owns the output buffer and the flags of the verb at work. Sprint, Sprintln and Sprintf
 * wrap their operands in ValueArgs, whose Print hands one operand at a time to a short-lived
 * ValuePrinter. There PrintArg settles the verbs and kinds that need no descent, HandleMethods
 * tries the value's own text, and PrintValue walks maps, lists and objects recursively. A verb
 * that does not fit ends in BadVerb, which writes the error into the output, so no call here
 * reports failure. AppendSprint takes a shortcut past the printer for strings and plain integers.
 */
#include "gotmpl/gofmt.h"

#include <cstdio>

#include "golang/duration.h"
#include "golang/fmt.h"
#include "gotmpl/limits.h"

namespace vtr::gotmpl {

namespace {

using golang::Printer;

bool IsStringValue(const Value& v) { return v.kind() == Kind::kString; }

// Durations, months and weekdays are kInt by kind, so the number type alone tells them from plain
// integers. An object counts when its String() yields a value.
bool HasStringMethod(const Value& v) {
  if (v.kind() == Kind::kObject) return v.object()->String().has_value();
  return v.kind() == Kind::kInt &&
         (v.num_type() == NumType::kDuration || v.num_type() == NumType::kMonth ||
          v.num_type() == NumType::kWeekday);
}

// Call it after HasStringMethod has answered true: the object's optional is dereferenced
// unchecked, and an integer that is neither month nor weekday is formatted as a duration.
std::string StringMethod(const Value& v) {
  if (v.kind() == Kind::kObject) return *v.object()->String();
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  int64_t i = v.int_value();
  switch (v.num_type()) {
    // Months count from 1 and the table from 0: 1 gives January, 12 gives December, and 13 gives
    // "%!Month(13)". Weekdays start at 0 with Sunday.
    case NumType::kMonth:
      if (i >= 1 && i <= 12) return kMonths[i - 1];
      return "%!Month(" + std::to_string(i) + ")";
    case NumType::kWeekday:
      if (i >= 0 && i <= 6) return kDays[i];
      return "%!Weekday(" + std::to_string(i) + ")";
    default: return golang::FormatDuration(i);
  }
}

bool IsBytes(const Value& v) {
  return v.kind() == Kind::kSlice && v.elem_type() == ElemType::kUint8;
}

// Collects the list's elements into one string, so that the text verbs can treat it as a whole.
// The bytes need not be valid UTF-8.
std::string BytesOf(const Value& v) {
  std::string out;
  out.reserve(v.len());
  for (size_t i = 0; i < v.len(); ++i) {
    Value b = v.At(i);
    out.push_back(static_cast<char>(b.kind() == Kind::kUint ? b.uint_value() : b.int_value()));
  }
  return out;
}

// Template Values through fmt's printer: printArg and printValue with the
// reflection cases a Value can take.
class ValuePrinter {
 public:
  explicit ValuePrinter(Printer* p) : p_(p) {}

  void PrintArg(const Value& arg, uint32_t verb);

 private:
  void BadVerb(uint32_t verb, const Value* current);
  void FmtBool(bool v, uint32_t verb, const Value& current) {
    if (!p_->Bool(v, verb)) BadVerb(verb, &current);
  }
  // The printer takes the 64 bits unsigned and is told separately whether they hold a signed
  // number. Without is_signed, -1 would print as 18446744073709551615.
  void FmtInt(const Value& v, uint32_t verb) {
    bool is_signed = v.kind() == Kind::kInt;
    uint64_t u = is_signed ? static_cast<uint64_t>(v.int_value()) : v.uint_value();
    if (!p_->Integer(u, is_signed, verb)) BadVerb(verb, &v);
  }
  // The size decides how many digits the shortest form needs: a float32 0.1 printed as 64 bits
  // would show 0.10000000149011612.
  void FmtFloat(const Value& v, uint32_t verb) {
    int size = v.num_type() == NumType::kFloat32 ? 32 : 64;
    if (!p_->Float(v.float_value(), size, verb)) BadVerb(verb, &v);
  }
  void FmtString(std::string_view s, uint32_t verb, const Value& current) {
    if (!p_->String(s, verb)) BadVerb(verb, &current);
  }
  void FmtBytes(const Value& v, uint32_t verb);
  bool HandleMethods(const Value& v, uint32_t verb);
  void PrintValue(const Value& v, uint32_t verb, int depth);
  void FmtPointer(const Value& v, uint32_t verb);

  // Not owned. Buffer and flags live in the Printer, so a ValuePrinter has no state of its own and
  // can be made anew for each operand.
  Printer* p_;
};

// Writes the type, "=" and the value between the printer's opening and closing text: for a string
// x under %d the middle part is "string=x". The value goes back through PrintArg with 'v',
// whatever verb failed. A null `current` stands for a nil operand, which has no type to name.
void ValuePrinter::BadVerb(uint32_t verb, const Value* current) {
  p_->BeginBadVerb(verb);
  if (current && !current->is_nil()) {
    p_->buf.append(current->TypeName());
    p_->buf.push_back('=');
    PrintArg(*current, 'v');
  } else {
    p_->buf.append("<nil>");
  }
  p_->EndBadVerb();
}

// For the bytes of "hi", %v and %d give [104 105], %#v gives []byte{0x68, 0x69}, and %s, %x and %q
// treat them as one text.
void ValuePrinter::FmtBytes(const Value& v, uint32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      if (p_->f.sharp_v) {
        p_->buf.append("[]byte{");
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) p_->buf.append(", ");
          // The sharp flag asks for the 0x prefix. It is put back after each element because it
          // belongs to the whole verb, not to this list.
          bool sharp = p_->f.sharp;
          p_->f.sharp = true;
          p_->FmtInteger(v.At(i).uint_value(), 16, false, 'v', Printer::kLowerHex);
          p_->f.sharp = sharp;
        }
        p_->buf.push_back('}');
      } else {
        p_->buf.push_back('[');
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) p_->buf.push_back(' ');
          p_->FmtInteger(v.At(i).uint_value(), 10, false, verb, Printer::kLowerHex);
        }
        p_->buf.push_back(']');
      }
      break;
    case 's': p_->FmtS(BytesOf(v)); break;
    case 'x': p_->FmtSbx(BytesOf(v), Printer::kLowerHex); break;
    case 'X': p_->FmtSbx(BytesOf(v), Printer::kUpperHex); break;
    case 'q': p_->FmtQ(BytesOf(v)); break;
    // Other verbs apply to each element: %o turns the bytes 8 and 9 into [10 11]. PrintValue sends
    // a byte list back here just for s, q, x and X, which are handled above, so the two cannot
    // call each other endlessly.
    default: PrintValue(v, verb, 1); break;
  }
}

// Answers true when it has printed v; on false the caller must print it. The verbs listed are
// those that take text, so %d of a weekday still shows its number. %#v and the printing of a bad
// verb's operand bypass the value's own text.
bool ValuePrinter::HandleMethods(const Value& v, uint32_t verb) {
  if (p_->erroring || p_->f.sharp_v) return false;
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

void ValuePrinter::FmtPointer(const Value& v, uint32_t verb) {
  uintptr_t address = reinterpret_cast<uintptr_t>(&v);
  switch (verb) {
    case 'v':
    case 'p': {
      bool sharp = p_->f.sharp;
      p_->f.sharp = true;
      p_->FmtInteger(address, 16, false, 'v', Printer::kLowerHex);
      p_->f.sharp = sharp;
      break;
    }
    // BadVerb prints the value again with 'v', which the case above takes, so a function under %d
    // comes back here once and stops.
    default: BadVerb(verb, &v);
  }
}

// `depth` is 0 for the operand itself and grows by one per level of map, list or object.
void ValuePrinter::PrintValue(const Value& v, uint32_t verb, int depth) {
  // Bounds the recursion. Values deeper than the limit become "..." and the rest of the output
  // goes on, unlike the JSON encoder, which fails.
  if (depth > kMaxValueNesting) {
    p_->buf.append("...");
    return;
  }
  // At depth 0 PrintArg has already tried the methods; elements and fields get their turn here.
  if (depth > 0 && !v.is_nil() && HandleMethods(v, verb)) return;
  switch (v.kind()) {
    case Kind::kInvalid:
    case Kind::kNil:
      if (depth == 0) {
        p_->buf.append("<invalid reflect.Value>");
      } else if (p_->f.sharp_v) {
        p_->buf.append("interface {}(nil)");
      } else {
        p_->Pad("<nil>");
      }
      return;
    case Kind::kBool: FmtBool(v.bool_value(), verb, v); return;
    case Kind::kInt:
    case Kind::kUint: FmtInt(v, verb); return;
    case Kind::kFloat: FmtFloat(v, verb); return;
    case Kind::kString: FmtString(v.str(), verb, v); return;
    case Kind::kMap: {
      if (p_->f.sharp_v) {
        p_->buf.append(v.TypeName());
        p_->buf.push_back('{');
      } else {
        p_->buf.append("map[");
      }
      bool first = true;
      for (const auto& key : v.Keys()) {
        if (!first) p_->buf.append(p_->f.sharp_v ? ", " : " ");
        first = false;
        // Keys take the same verb as the values, so %q prints map["a":"b"]. The key comes from
        // v.Keys(), hence the unchecked dereference of Find below.
        PrintValue(Value::String(key), verb, depth + 1);
        p_->buf.push_back(':');
        PrintValue(*v.Find(key), verb, depth + 1);
      }
      p_->buf.push_back(p_->f.sharp_v ? '}' : ']');
      return;
    }
    case Kind::kSlice: {
      // Under these verbs a byte list nested in another value is one text; under the others it
      // prints element by element like any list.
      if (IsBytes(v) && (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
        FmtBytes(v, verb);
        return;
      }
      if (p_->f.sharp_v) {
        p_->buf.append(v.TypeName());
        p_->buf.push_back('{');
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) p_->buf.append(", ");
          PrintValue(v.At(i), verb, depth + 1);
        }
        p_->buf.push_back('}');
        return;
      }
      p_->buf.push_back('[');
      for (size_t i = 0; i < v.len(); ++i) {
        if (i > 0) p_->buf.push_back(' ');
        PrintValue(v.At(i), verb, depth + 1);
      }
      p_->buf.push_back(']');
      return;
    }
    case Kind::kObject: {
      const Object* obj = v.object();
      if (obj->KindName() == "ptr") {
        if (depth == 0) p_->buf.push_back('&');
      }
      if (p_->f.sharp_v) p_->buf.append(obj->TypeName());
      p_->buf.push_back('{');
      bool first = true;
      for (const auto& [name, field] : obj->Fields()) {
        if (!first) p_->buf.append(p_->f.sharp_v ? ", " : " ");
        first = false;
        // %v prints the values alone, {1 2}; %+v adds the names, {A:1 B:2}; %#v also puts the type
        // in front and commas between the fields.
        if (p_->f.plus_v || p_->f.sharp_v) {
          p_->buf.append(name);
          p_->buf.push_back(':');
        }
        PrintValue(field, verb, depth + 1);
      }
      p_->buf.push_back('}');
      return;
    }
    case Kind::kFunc: FmtPointer(v, verb); return;
  }
}

void ValuePrinter::PrintArg(const Value& arg, uint32_t verb) {
  // Nil has no type or kind to dispatch on, so it must be settled first: %v and %T give "<nil>",
  // and any other verb goes to BadVerb.
  if (arg.is_nil()) {
    switch (verb) {
      case 'T':
      case 'v': p_->Pad("<nil>"); break;
      default: BadVerb(verb, nullptr); break;
    }
    return;
  }
  // %T and %p ask about the type or the address, not the content, so they come before the switch
  // on kinds.
  switch (verb) {
    case 'T': p_->FmtS(arg.TypeName()); return;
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
      // A month under %v must print its name, so it leaves the switch for HandleMethods. Under %d
      // that declines, and PrintValue prints the number.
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

// A list of Values as the printf loop reads it.
class ValueArgs : public golang::PrintfArgs {
 public:
  explicit ValueArgs(std::span<const Value> args) : args_(args) {}

  size_t size() const override { return args_.size(); }
  // Reads an operand used as a number, such as a "*" width. An unsigned value above INT64_MAX is
  // refused, since the cast would turn it negative; other kinds give no number either.
  std::optional<int64_t> IntArg(size_t i) const override {
    const Value& a = args_[i];
    if (a.kind() == Kind::kInt) return a.int_value();
    if (a.kind() == Kind::kUint && a.uint_value() <= static_cast<uint64_t>(INT64_MAX)) {
      return static_cast<int64_t>(a.uint_value());
    }
    return std::nullopt;
  }
  bool IsString(size_t i) const override { return IsStringValue(args_[i]); }
  void Print(Printer* p, size_t i, uint32_t verb) const override {
    ValuePrinter(p).PrintArg(args_[i], verb);
  }
  // Form of an operand the format did not use: type, "=" and value, as in int=1. Nil has no type,
  // so it stands alone.
  void PrintExtra(Printer* p, size_t i) const override {
    if (args_[i].is_nil()) {
      p->buf.append("<nil>");
      return;
    }
    p->buf.append(args_[i].TypeName());
    p->buf.push_back('=');
    ValuePrinter(p).PrintArg(args_[i], 'v');
  }

 private:
  // A view: the caller's values must outlive this object.
  std::span<const Value> args_;
};

}  // namespace

std::string Sprint(std::span<const Value> args) {
  Printer p;
  golang::Print(&p, ValueArgs(args));
  // The buffer is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(p.buf);
}

std::string Sprintln(std::span<const Value> args) {
  Printer p;
  golang::PrintJoined(&p, ValueArgs(args));
  p.buf.push_back('\n');
  return std::move(p.buf);
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  Printer p;
  golang::Printf(&p, format, ValueArgs(args));
  return std::move(p.buf);
}

// Strings and plain integers are appended directly, with the text %v would give, sparing a Printer
// for each. Everything else, durations and months included, takes the full route.
void AppendSprint(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Kind::kString: out->append(v.str()); return;
    case Kind::kInt:
      if (!HasStringMethod(v)) {
        // The longest value, -9223372036854775808, needs 20 characters and the terminating null.
        char buf[24];
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.int_value()));
        out->append(buf, static_cast<size_t>(n));
        return;
      }
      break;
    default: break;
  }
  Printer p;
  ValuePrinter(&p).PrintArg(v, 'v');
  out->append(p.buf);
}

std::string ToText(const Value& v) {
  std::string out;
  AppendSprint(&out, v);
  return out;
}

}  // namespace vtr::gotmpl
