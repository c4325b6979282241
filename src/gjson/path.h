// The components of a path (internal to the gjson module).
#ifndef VTR_GJSON_PATH_H_
#define VTR_GJSON_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::gjson::path {

struct Component {
  enum Kind {
    kInvalid,   // unbalanced brackets and the like: the path finds nothing
    kKey,       // a member name or array position, maybe with wildcards
    kCount,     // "#"
    kQuery,     // "#(...)" or "#(...)#"
    kModifier,  // "@name" or "@name:arg"
    kMulti,     // "{...}" or "[...]"
    kLiteral,   // "!json"
  };
  Kind kind = kInvalid;
  std::string_view text;  // the component as written

  // kKey: the name with escapes removed; wild[i] tells whether key[i] is a
  // wildcard ("*" or "?" written without a backslash).
  std::string key;
  std::vector<bool> wild;
  bool has_wildcards = false;

  std::string_view query;  // kQuery: between the parentheses
  bool all = false;        // kQuery: "#(...)#"

  std::string_view name;  // kModifier
  std::string_view arg;   // kModifier: after ":", may be empty

  std::string_view body;  // kMulti: between the brackets
  bool object = false;    // kMulti: "{...}"

  std::string_view literal;  // kLiteral: the JSON text after "!"

  size_t end = 0;  // index after the component
  char sep = 0;    // the separator after it: '.', '|' or 0 at the end
};

// The component starting at path[pos].
Component Next(std::string_view path, size_t pos);

// Where the segment of `path` that starts at `pos` ends: at the first "|"
// between components, or the end.
size_t SegmentEnd(std::string_view path, size_t pos);

// Glob match of `text` against a key with wildcards: "*" any run of bytes,
// "?" one character (one UTF-8 sequence).
bool Match(std::string_view text, const Component& key);

// A glob pattern given as text, as the % query operator uses it: "*" and
// "?" are wildcards, "\" makes the next character literal.
bool MatchPattern(std::string_view text, std::string_view pattern);

}  // namespace vtr::gjson::path

#endif  // VTR_GJSON_PATH_H_
