/*
 * Turns one JSON text into another, as a path modifier asks. Apply strips leading blanks, picks
 * the handler by name and hands back new text, or nullopt for "nothing". The handlers build no
 * tree: they walk the text with the scan callbacks, gather views into the input and copy bytes
 * when they assemble the output, so the input must stay alive until Apply returns. Options are
 * read by running Get on the modifier's argument, so this code calls back into the lookup that it
 * serves.
 */
#include "gjson/modifiers.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "gjson/gjson.h"
#include "gjson/scan.h"

namespace vtr::gjson::modifiers {
namespace {

// Only the first byte is tested here and in IsArray, so a text with leading blanks would count as
// neither; Apply trims its input before any handler runs.
bool IsObject(std::string_view v) { return !v.empty() && v[0] == '{'; }
bool IsArray(std::string_view v) { return !v.empty() && v[0] == '['; }

// Whether the modifier argument (a JSON object) sets `option` to true.
bool Option(std::string_view arg, std::string_view option) {
  // Only the literal true switches the option on: 1 or "true" leave it off, and so does an empty
  // argument, in which nothing is found. The sortKeys option of @pretty is read more loosely.
  return Get(arg, option).type() == Type::kTrue;
}

// Elements or members are collected first, since the scan runs forward only, and then joined from
// the back. Anything but an array or object comes back unchanged.
std::string Reverse(std::string_view v) {
  if (IsArray(v)) {
    std::vector<std::string_view> items;
    scan::ForEachElement(v, [&](std::string_view e) {
      items.push_back(e);
      return true;
    });
    std::string out(1, '[');
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping into
    // the body, and an empty array gives "[]". For [1,2,3] the passes add "3,", "2," and "1";
    // index 0 is written last and takes no comma.
    for (size_t i = items.size(); i-- > 0;) {
      out += items[i];
      if (i > 0) out += ',';
    }
    return out + "]";
  }
  if (IsObject(v)) {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    scan::ForEachMember(v, [&](std::string_view k, std::string_view e) {
      members.emplace_back(k, e);
      return true;
    });
    std::string out(1, '{');
    for (size_t i = members.size(); i-- > 0;) {
      // The name is still the raw token with its quotes and escapes, so it is written back without
      // quoting it again.
      out += members[i].first;
      out += ':';
      out += members[i].second;
      if (i > 0) out += ',';
    }
    return out + "}";
  }
  return std::string(v);
}

// The text without blanks outside strings.
std::string Ugly(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    if (v[i] == '"') {
      // A string is copied whole, so blanks inside it survive: {"a b": 1} becomes {"a b":1}.
      size_t end = scan::StringEnd(v, i);
      out.append(v.substr(i, end - i));
      i = end;
    } else {
      if (!scan::IsSpace(v[i])) out += v[i];
      ++i;
    }
  }
  return out;
}

// Names go out as raw tokens, repeated ones included. Array elements have no names and give one
// null each, so [5,6] becomes [null,null]; a scalar gives [null].
std::string Keys(std::string_view v) {
  if (v.empty()) return "[]";
  std::string out = "[";
  bool first = true;
  auto add = [&](std::string_view item) {
    if (!first) out += ',';
    first = false;
    out += item;
  };
  if (IsObject(v)) {
    scan::ForEachMember(v, [&](std::string_view k, std::string_view) {
      add(k);
      return true;
    });
  } else if (IsArray(v)) {
    scan::ForEachElement(v, [&](std::string_view) {
      add("null");
      return true;
    });
  } else {
    add("null");
  }
  return out + "]";
}

std::string Values(std::string_view v) {
  if (v.empty()) return "[]";
  // An array already is its list of values and keeps its blanks; an object's values are listed in
  // document order, and a scalar such as 5 becomes [5].
  if (IsArray(v)) return std::string(v);
  std::string out = "[";
  if (IsObject(v)) {
    bool first = true;
    scan::ForEachMember(v, [&](std::string_view, std::string_view e) {
      if (!first) out += ',';
      first = false;
      out += e;
      return true;
    });
  } else {
    out += v;
  }
  return out + "]";
}

// One level of nesting removed from an array; with `deep` every level.
std::string Flatten(std::string_view v, bool deep) {
  if (!IsArray(v)) return std::string(v);
  std::string out = "[";
  bool first = true;
  auto add = [&](std::string_view item) {
    // An empty inner array adds nothing, not even a comma: [1,[],2] becomes [1,2].
    if (item.empty()) return;
    if (!first) out += ',';
    first = false;
    out += item;
  };
  if (!deep) {
    scan::ForEachElement(v, [&](std::string_view e) {
      if (IsArray(e)) {
        // The inner array is spliced in as one piece of text with its own commas, so a single add
        // can bring several elements: [1,[2,[3]]] becomes [1,2,[3]]. The closing bracket is tested
        // for before it is cut, because a truncated text may lack it.
        std::string_view inner = e.substr(1);
        if (!inner.empty() && inner.back() == ']') inner.remove_suffix(1);
        add(scan::Trim(inner));
      } else {
        add(e);
      }
      return true;
    });
    return out + "]";
  }
  // Deep: one pass over the text, keeping every value that is not an
  // array; objects are kept whole.
  size_t i = scan::SkipSpace(v, 0) + 1;
  // The scan starts behind the outer "[", which therefore counts as already open; the loop ends
  // when that bracket closes or the text runs out. [1,[2,[3]]] becomes [1,2,3].
  size_t depth = 1;
  while (i < v.size() && depth > 0) {
    i = scan::SkipSpace(v, i);
    if (i >= v.size()) break;
    char c = v[i];
    if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      --depth;
      ++i;
    } else if (c == ',') {
      // Commas of the input are dropped, since add writes its own between the values that are
      // kept.
      ++i;
    } else {
      size_t end = scan::ValueEnd(v, i);
      // Where no value can be read, one byte is taken as it stands, so that the loop still moves
      // forward.
      if (end == i) end = i + 1;
      add(v.substr(i, end - i));
      i = end;
    }
  }
  return out + "]";
}

// The members of the objects of an array in one object; without
// `preserve` a repeated name keeps its first place and its last value.
std::string Join(std::string_view v, bool preserve) {
  if (!IsArray(v)) return std::string(v);
  std::vector<std::pair<std::string_view, std::string_view>> members;
  std::map<std::string, size_t> index;
  scan::ForEachElement(v, [&](std::string_view e) {
    // Elements that are no objects are passed over, and the scan goes on.
    if (!IsObject(e)) return true;
    scan::ForEachMember(e, [&](std::string_view k, std::string_view value) {
      if (preserve) {
        members.emplace_back(k, value);
        return true;
      }
      // The size is taken before the member is appended, so it is the position the new entry is
      // about to get. [{"a":1,"b":2},{"a":3}] gives {"a":3,"b":2}, and with preserve
      // {"a":1,"b":2,"a":3}.
      auto [it, inserted] = index.emplace(scan::StringValue(k), members.size());
      if (inserted) {
        members.emplace_back(k, value);
      } else {
        members[it->second].second = value;
      }
      return true;
    });
    return true;
  });
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += members[i].first;
    out += ':';
    out += members[i].second;
  }
  return out + "}";
}

// @group: the arrays of an object's members zipped into an array of
// objects, {"a":[1,2],"b":[3]} giving [{"a":1,"b":3},{"a":2}]; members that
// are no arrays are left out. Nothing for a value that is no object.
std::optional<std::string> Group(std::string_view v) {
  if (!IsObject(v)) return std::nullopt;
  std::vector<std::string> groups;
  scan::ForEachMember(v, [&](std::string_view key, std::string_view value) {
    if (!IsArray(value)) return true;
    size_t i = 0;
    scan::ForEachElement(value, [&](std::string_view item) {
      // Adding one group is enough, as i grows by one per item and never runs more than one past
      // the end. Groups stay open, without "}", until the final loop, because later members may
      // still add to them.
      if (groups.size() <= i) groups.emplace_back();
      std::string& group = groups[i++];
      group += group.empty() ? '{' : ',';
      group += key;
      group += ':';
      group += item;
      return true;
    });
    return true;
  });
  std::string out = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += ',';
    out += groups[i];
    out += '}';
  }
  return out + "]";
}

// @pretty: the value indented one member or element per line. An array
// that holds no object and fits in `width` columns (counted from the start
// of its line, the line break included) stays on one line as [1, 2].
class Pretty {
 public:
  struct Options {
    // Zero or less turns the one-line form of non-empty arrays off.
    int64_t width = 80;
    std::string prefix;
    std::string indent = "  ";
    bool sort_keys = false;
  };

  explicit Pretty(Options options) : options_(std::move(options)) {}

  // Gives nullopt for a value nested too deep. The first line gets its prefix here because NewLine
  // writes it only after a break. The buffer is moved out at the end, so an instance serves one
  // run.
  std::optional<std::string> Run(std::string_view v) {
    if (TooDeep(v)) return std::nullopt;
    out_ = options_.prefix;
    if (!Write(v, 0)) return std::nullopt;
    out_ += '\n';
    return std::move(out_);
  }

 private:
  static constexpr int kMaxDepth = 1000;

  // Checked once up front, so that the walk below never descends into a
  // value it has to give up on.
  static bool TooDeep(std::string_view v) {
    int depth = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      char c = v[i];
      if (c == '"') {
        // StringEnd points behind the closing quote; one is taken off because the loop adds it
        // again. Brackets inside strings are thus not counted.
        i = scan::StringEnd(v, i) - 1;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return true;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return false;
  }

  void NewLine(int depth) {
    // Taken before the break is appended, so the break itself counts as one column in WriteArray's
    // width sum.
    line_ = out_.size();
    out_ += '\n';
    out_ += options_.prefix;
    for (int i = 0; i < depth; ++i) out_ += options_.indent;
  }

  // Appends the array on one line; false when it holds an object or is
  // longer than `max`.
  static bool Compact(std::string_view v, size_t max, std::string* out, int depth) {
    // The length test on entry ends a long array early, without writing it out in full. On failure
    // `out` holds a partial line, which is why the caller passes a scratch string.
    if (depth > kMaxDepth || out->size() > max) return false;
    if (IsObject(v)) return false;
    if (!IsArray(v)) {
      out->append(v);
      return true;
    }
    bool ok = true, first = true;
    out->push_back('[');
    scan::ForEachElement(v, [&](std::string_view e) {
      if (!first) out->append(", ");
      first = false;
      ok = Compact(e, max, out, depth + 1);
      return ok;
    });
    out->push_back(']');
    // Scalars are appended without a length test, so the finished text is measured once more.
    return ok && out->size() <= max;
  }

  bool Write(std::string_view v, int depth) {
    if (depth > kMaxDepth) return false;
    if (IsArray(v)) return WriteArray(v, depth);
    if (IsObject(v)) return WriteObject(v, depth);
    out_.append(v);
    return true;
  }

  bool WriteArray(std::string_view v, int depth) {
    std::vector<std::string_view> items;
    scan::ForEachElement(v, [&](std::string_view e) {
      items.push_back(e);
      return true;
    });
    if (items.empty()) {
      out_ += "[]";
      return true;
    }
    if (options_.width > 0) {
      // Columns left on the current line, in bytes. The sum is signed because a long member name
      // can already have passed the width. At depth 1 with the default indent, break and indent
      // take 3, leaving 77 of 80.
      int64_t max = options_.width - static_cast<int64_t>(out_.size() - line_);
      std::string line;
      // The lower bound also keeps a negative rest from turning into a huge size_t. With 3 columns
      // left, even [1] is broken over lines.
      if (max > 3 && Compact(v, static_cast<size_t>(max), &line, depth)) {
        out_ += line;
        return true;
      }
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      NewLine(depth + 1);
      if (!Write(items[i], depth + 1)) return false;
      if (i + 1 < items.size()) out_ += ',';
    }
    NewLine(depth);
    out_ += ']';
    return true;
  }

  bool WriteObject(std::string_view v, int depth) {
    std::vector<std::pair<std::string_view, std::string_view>> members;
    scan::ForEachMember(v, [&](std::string_view k, std::string_view e) {
      members.emplace_back(k, e);
      return true;
    });
    if (members.empty()) {
      out_ += "{}";
      return true;
    }
    if (options_.sort_keys) {
      // Names are compared decoded; the stable sort leaves repeated names in document order.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return scan::StringValue(a.first) < scan::StringValue(b.first);
      });
    }
    out_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      NewLine(depth + 1);
      out_ += members[i].first;
      out_ += ": ";
      if (!Write(members[i].second, depth + 1)) return false;
      if (i + 1 < members.size()) out_ += ',';
    }
    NewLine(depth);
    out_ += '}';
    return true;
  }

  Options options_;
  std::string out_;
  size_t line_ = 0;  // where the current line's break is
};

// Only blanks count in the indent and prefix options.
std::string Blanks(std::string_view text) {
  // Other characters are dropped, not replaced: "--\t" leaves a tab, and a text without blanks
  // leaves nothing.
  std::string out;
  for (char c : text) {
    if (scan::IsSpace(c)) out += c;
  }
  return out;
}

// An option that is absent keeps its default.
Pretty::Options PrettyOptions(std::string_view arg) {
  Pretty::Options options;
  if (arg.empty()) return options;
  if (Result r = Get(arg, "sortKeys"); r.Exists()) {
    // As Go's Result.Bool: true, a non-zero number, or a text ParseBool reads as true.
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    options.sort_keys = r.type() == Type::kTrue || (r.type() == Type::kNumber && r.num() != 0) ||
                        (r.type() == Type::kString &&
                         std::find(std::begin(kTrue), std::end(kTrue), r.str()) != std::end(kTrue));
  }
  // A number is read as text, so an indent of 4 becomes "4", which holds no blanks, and lines are
  // not indented at all.
  if (Result r = Get(arg, "indent"); r.Exists()) options.indent = Blanks(r.String());
  if (Result r = Get(arg, "prefix"); r.Exists()) options.prefix = Blanks(r.String());
  if (Result r = Get(arg, "width"); r.Exists()) {
    // A text is read by its leading digits, so "40" gives 40; true or null give 0, which breaks up
    // every non-empty array.
    options.width = r.type() == Type::kNumber ? static_cast<int64_t>(r.num())
                                              : std::strtoll(r.String().c_str(), nullptr, 10);
  }
  return options;
}

}  // namespace

std::optional<std::string> Apply(std::string_view name, std::string_view arg,
                                 std::string_view json) {
  std::string_view v = scan::TrimLeft(json);
  if (name == "this") return std::string(v);
  if (name == "reverse") return Reverse(v);
  if (name == "ugly") return Ugly(v);
  if (name == "valid") {
    // The whole text must be one valid JSON value; anything but blanks after it makes the lookup
    // find nothing.
    if (!nlohmann::json::accept(v)) return std::nullopt;
    return std::string(v);
  }
  if (name == "keys") return Keys(v);
  if (name == "values") return Values(v);
  if (name == "flatten") return Flatten(v, Option(arg, "deep"));
  if (name == "join") return Join(v, Option(arg, "preserve"));
  if (name == "pretty") return Pretty(PrettyOptions(arg)).Run(v);
  if (name == "group") return Group(v);
  if (name == "tostr") return scan::Quote(v);
  if (name == "fromstr") {
    // Only a string is decoded: "[1,2]" in quotes becomes the array text [1,2]. The decoded text
    // is not checked to be JSON, and other values pass through unchanged.
    if (!v.empty() && v[0] == '"') return scan::StringValue(scan::FirstValue(v));
    return std::string(v);
  }
  return std::nullopt;
}

}  // namespace vtr::gjson::modifiers
