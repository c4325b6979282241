#include "gjson/modifiers.h"

#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gjson/gjson.h"
#include "gjson/scan.h"

namespace vtr::gjson::modifiers {
namespace {

bool IsObject(std::string_view v) { return !v.empty() && v[0] == '{'; }
bool IsArray(std::string_view v) { return !v.empty() && v[0] == '['; }

// Whether the modifier argument (a JSON object) sets `option` to true.
bool Option(std::string_view arg, std::string_view option) {
  return Get(arg, option).type() == Type::kTrue;
}

std::string Reverse(std::string_view v) {
  if (IsArray(v)) {
    std::vector<std::string_view> items;
    scan::ForEachElement(v, [&](std::string_view e) { items.push_back(e); return true; });
    std::string out(1, '[');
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
    scan::ForEachMember(v, [&](std::string_view k, std::string_view) { add(k); return true; });
  } else if (IsArray(v)) {
    scan::ForEachElement(v, [&](std::string_view) { add("null"); return true; });
  } else {
    add("null");
  }
  return out + "]";
}

std::string Values(std::string_view v) {
  if (v.empty()) return "[]";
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
    if (item.empty()) return;
    if (!first) out += ',';
    first = false;
    out += item;
  };
  if (!deep) {
    scan::ForEachElement(v, [&](std::string_view e) {
      if (IsArray(e)) {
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
      ++i;
    } else {
      size_t end = scan::ValueEnd(v, i);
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
    if (!IsObject(e)) return true;
    scan::ForEachMember(e, [&](std::string_view k, std::string_view value) {
      if (preserve) {
        members.emplace_back(k, value);
        return true;
      }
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

}  // namespace

std::optional<std::string> Apply(std::string_view name, std::string_view arg,
                                 std::string_view json) {
  std::string_view v = scan::TrimLeft(json);
  if (name == "this") return std::string(v);
  if (name == "reverse") return Reverse(v);
  if (name == "ugly") return Ugly(v);
  if (name == "valid") {
    if (!nlohmann::json::accept(v)) return std::nullopt;
    return std::string(v);
  }
  if (name == "keys") return Keys(v);
  if (name == "values") return Values(v);
  if (name == "flatten") return Flatten(v, Option(arg, "deep"));
  if (name == "join") return Join(v, Option(arg, "preserve"));
  if (name == "tostr") return scan::Quote(v);
  if (name == "fromstr") {
    if (!v.empty() && v[0] == '"') return scan::StringValue(scan::FirstValue(v));
    return std::string(v);
  }
  return std::nullopt;
}

}  // namespace vtr::gjson::modifiers
