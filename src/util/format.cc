/*
 * Turns message arguments into text by choosing the golang::Printer call that matches each
 * argument's kind. Format and Join wrap their operands in Args, whose methods the golang loop
 * calls back; printing goes on to PrintArgument, which hands plain values to small helpers and
 * dynamic values to the recursive PrintJson. The output gathers in one Printer's buf, which is
 * moved out at the end. The helpers try the requested verb first and write the bad-verb form when
 * the Printer answers false.
 */
#include "util/format.h"

#include <nlohmann/json.hpp>

#include "golang/fmt.h"

namespace vtr::util {
namespace {

using golang::Printer;

// "%!verb(TYPE=VALUE)" for an argument whose kind the verb does not fit;
// `print_value` writes VALUE as %v.
template <typename PrintValue>
void BadVerb(Printer* p, uint32_t verb, std::string_view type, PrintValue print_value) {
  p->BeginBadVerb(verb);
  p->buf.append(type);
  p->buf.push_back('=');
  // The value comes from a callback so that it lands in buf between the '=' and the closing part;
  // writing it earlier would put it before the type.
  print_value();
  p->EndBadVerb();
}

void BadNil(Printer* p, uint32_t verb) {
  p->BeginBadVerb(verb);
  p->buf.append("<nil>");
  p->EndBadVerb();
}

void PrintNil(Printer* p, uint32_t verb) {
  if (verb == 'v') {
    // Only %v goes through Pad; under another verb, such as %d, nil gives "%!d(<nil>)".
    p->Pad("<nil>");
  } else {
    BadNil(p, verb);
  }
}

void PrintText(Printer* p, std::string_view text, uint32_t verb) {
  if (!p->String(text, verb)) BadVerb(p, verb, "string", [&] { p->String(text, 'v'); });
}

// `u` carries the raw 64 bits and `is_signed` says how to read them: -1 arrives as 2^64-1 with the
// flag set. `type` is used only in the bad-verb form.
void PrintInt(Printer* p, uint64_t u, bool is_signed, uint32_t verb, std::string_view type) {
  if (!p->Integer(u, is_signed, verb))
    BadVerb(p, verb, type, [&] { p->Integer(u, is_signed, 'v'); });
}

void PrintFloat(Printer* p, double v, uint32_t verb) {
  if (!p->Float(v, 64, verb)) BadVerb(p, verb, "float64", [&] { p->Float(v, 64, 'v'); });
}

void PrintBool(Printer* p, bool v, uint32_t verb) {
  // The second call uses 'v' and its answer is ignored, so a misfit is reported once and cannot
  // recurse: true under %d gives "%!d(bool=true)".
  if (!p->Bool(v, verb)) BadVerb(p, verb, "bool", [&] { p->Bool(v, 'v'); });
}

void PrintJson(Printer* p, const nlohmann::json& value, uint32_t verb) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: PrintNil(p, verb); return;
    case nlohmann::json::value_t::string:
      PrintText(p, value.get_ref<const std::string&>(), verb);
      return;
    case nlohmann::json::value_t::boolean: PrintBool(p, value.get<bool>(), verb); return;
    case nlohmann::json::value_t::number_integer:
      PrintInt(p, static_cast<uint64_t>(value.get<int64_t>()), true, verb, "int");
      return;
    // The nlohmann parser stores non-negative integers as unsigned, so a parsed 5 under %s is
    // reported as uint64, whereas a parsed -5 is reported as int.
    case nlohmann::json::value_t::number_unsigned:
      PrintInt(p, value.get<uint64_t>(), false, verb, "uint64");
      return;
    case nlohmann::json::value_t::number_float: PrintFloat(p, value.get<double>(), verb); return;
    case nlohmann::json::value_t::binary:
      // The bytes are copied into a temporary string, which outlives the call that reads it, and
      // are then treated as text.
      PrintText(p, std::string(value.get_binary().begin(), value.get_binary().end()), verb);
      return;
    case nlohmann::json::value_t::array: {
      p->buf.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) p->buf.push_back(' ');
        first = false;
        // The verb applies to each element rather than to the list, so ["a",1] under %d gives
        // "[%!d(string=a) 1]". Nesting depth becomes recursion depth.
        PrintJson(p, element, verb);
      }
      p->buf.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's object keeps its keys in ascending order already.
      p->buf.append("map[");
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) p->buf.push_back(' ');
        first = false;
        // Keys take the same verb as the values, so a verb that fits only the numbers marks every
        // key as a misfit: {"a":1} under %d gives "map[%!d(string=a):1]".
        PrintText(p, key, verb);
        p->buf.push_back(':');
        PrintJson(p, element, verb);
      }
      p->buf.push_back(']');
      return;
    }
  }
}

// Names the type for PrintExtra. A dynamic value is named after what it holds, and these names
// should stay in step with the literals passed to the Print helpers.
std::string TypeName(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText: return "string";
    case FormatArg::Kind::kInt: return "int";
    case FormatArg::Kind::kUint: return "uint";
    case FormatArg::Kind::kFloat: return "float64";
    case FormatArg::Kind::kBool: return "bool";
    case FormatArg::Kind::kError: return "*errors.errorString";
    case FormatArg::Kind::kJson: {
      switch (arg.json().type()) {
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "bool";
        case nlohmann::json::value_t::number_integer: return "int";
        case nlohmann::json::value_t::number_unsigned: return "uint64";
        case nlohmann::json::value_t::number_float: return "float64";
        case nlohmann::json::value_t::array: return "[]interface {}";
        case nlohmann::json::value_t::object: return "map[string]interface {}";
        default: return "<nil>";
      }
    }
    case FormatArg::Kind::kTexts: return "[]string";
    case FormatArg::Kind::kTextMap: return "map[string]string";
    case FormatArg::Kind::kNil: return "<nil>";
  }
  return "";
}

// The accessors of FormatArg do not check the kind, and most values share a union, so each case
// may read only the accessor that belongs to its kind.
void PrintArgument(Printer* p, const FormatArg& arg, uint32_t verb) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText: PrintText(p, arg.text(), verb); return;
    case FormatArg::Kind::kInt:
      PrintInt(p, static_cast<uint64_t>(arg.int_value()), true, verb, "int");
      return;
    case FormatArg::Kind::kUint: PrintInt(p, arg.uint_value(), false, verb, "uint"); return;
    case FormatArg::Kind::kFloat: PrintFloat(p, arg.float_value(), verb); return;
    case FormatArg::Kind::kBool: PrintBool(p, arg.bool_value(), verb); return;
    case FormatArg::Kind::kError:
      // An error prints its message for the verbs of text.
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        p->String(arg.text(), verb);
        return;
      }
      // Other verbs show the message inside braces: an Error "boom" under %d gives
      // "%!d(*errors.errorString=&{boom})".
      BadVerb(p, verb, "*errors.errorString", [&] {
        p->buf.append("&{");
        p->buf.append(arg.text());
        p->buf.push_back('}');
      });
      return;
    case FormatArg::Kind::kJson: PrintJson(p, arg.json(), verb); return;
    case FormatArg::Kind::kTexts: {
      p->buf.push_back('[');
      bool first = true;
      for (const auto& text : arg.texts()) {
        if (!first) p->buf.push_back(' ');
        first = false;
        PrintText(p, text, verb);
      }
      p->buf.push_back(']');
      return;
    }
    case FormatArg::Kind::kTextMap: {
      p->buf.append("map[");
      bool first = true;
      for (const auto& [key, text] : arg.text_map()) {
        if (!first) p->buf.push_back(' ');
        first = false;
        PrintText(p, key, verb);
        p->buf.push_back(':');
        PrintText(p, text, verb);
      }
      p->buf.push_back(']');
      return;
    }
    case FormatArg::Kind::kNil: PrintNil(p, verb); return;
  }
}

// The operands of one call as the printf loop reads them.
class Args : public golang::PrintfArgs {
 public:
  // Copying an initializer_list does not copy its elements, so this object must not outlive the
  // call whose operands it reads.
  explicit Args(std::initializer_list<FormatArg> args) : args_(args) {}

  size_t size() const override { return args_.size(); }
  // Answers a number only for integer operands that fit int64_t: an unsigned 2^63 gives nullopt,
  // and so does a dynamic value even when it holds an integer. The index is not checked here, so
  // `i` must be below size().
  std::optional<int64_t> IntArg(size_t i) const override {
    const FormatArg& a = args_.begin()[i];
    if (a.kind() == FormatArg::Kind::kInt) return a.int_value();
    if (a.kind() == FormatArg::Kind::kUint && a.uint_value() <= static_cast<uint64_t>(INT64_MAX)) {
      return static_cast<int64_t>(a.uint_value());
    }
    return std::nullopt;
  }
  bool IsString(size_t i) const override {
    // Only plain text counts; an Error or a dynamic string answers false.
    return args_.begin()[i].kind() == FormatArg::Kind::kText;
  }
  void Print(Printer* p, size_t i, uint32_t verb) const override {
    PrintArgument(p, args_.begin()[i], verb);
  }
  // Writes an operand as TYPE=VALUE, for instance "int=7"; a nil operand is written without a
  // type.
  void PrintExtra(Printer* p, size_t i) const override {
    const FormatArg& a = args_.begin()[i];
    if (a.kind() == FormatArg::Kind::kNil) {
      p->buf.append("<nil>");
      return;
    }
    p->buf.append(TypeName(a));
    p->buf.push_back('=');
    PrintArgument(p, a, 'v');
  }

 private:
  std::initializer_list<FormatArg> args_;
};

}  // namespace

std::string ToText(const nlohmann::json& value) {
  Printer p;
  PrintJson(&p, value, 'v');
  return std::move(p.buf);
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  Printer p;
  // Sixteen bytes per operand is only an estimate to save reallocations; buf still grows past it.
  p.buf.reserve(format.size() + 16 * args.size());
  golang::Printf(&p, format, Args(args));
  // A returned member is not moved implicitly, so without std::move the text would be copied.
  return std::move(p.buf);
}

std::string Join(std::initializer_list<FormatArg> args) {
  Printer p;
  golang::PrintJoined(&p, Args(args));
  return std::move(p.buf);
}

}  // namespace vtr::util
