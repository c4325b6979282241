// Scanning of JSON text without building a tree: the extent of a value, the
// members of an object and the elements of an array, string decoding. Every
// function is iterative and bounded by the text, so malformed or deeply
// nested input never reads past the end nor exhausts the stack; what it
// answers for malformed input is unspecified but well-defined.
#ifndef VTR_GJSON_SCAN_H_
#define VTR_GJSON_SCAN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vtr::gjson::scan {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the first non-blank byte at or after `i`.
size_t SkipSpace(std::string_view s, size_t i);

// `s` without blanks at its start.
std::string_view TrimLeft(std::string_view s);
std::string_view Trim(std::string_view s);

// The index one past the value starting at s[i]: a string through its
// closing quote, an object or array through its matching bracket, any other
// token up to the next delimiter (blank , ] } or the end).
size_t ValueEnd(std::string_view s, size_t i);

// The index one past the string whose opening quote is s[i].
size_t StringEnd(std::string_view s, size_t i);

// The raw text of the value at the start of `s` (after blanks), or empty.
std::string_view FirstValue(std::string_view s);

// Decodes the inside of a JSON string (without its quotes): the escapes
// \" \\ \/ \b \f \n \r \t and \uXXXX, surrogate pairs joined; a lone
// surrogate becomes U+FFFD.
std::string Unescape(std::string_view inside);

// The decoded text of a raw string value (with its quotes).
std::string StringValue(std::string_view raw);

// Go's JSON string encoding of `text`, quotes included: \" \\ \n \r \t,
// other control bytes and < > & U+2028 U+2029 as \u00XX / \uXXXX, invalid
// UTF-8 as \ufffd.
std::string Quote(std::string_view text);

// Steps to the next member of the object `s`: *i is 0 before the first
// member and the index after a member's value otherwise. Answers false at
// the end of the object (or at malformed text).
bool NextMember(std::string_view s, size_t* i, std::string_view* key, std::string_view* value);

// Calls f(key_raw, value_raw) for each member of the object whose "{" is at
// the start of `object`, in document order, while f answers true. key_raw
// keeps its quotes and escapes.
template <typename F>
void ForEachMember(std::string_view object, F&& f);

// Calls f(value_raw) for each element of the array at the start of `array`
// while f answers true.
template <typename F>
void ForEachElement(std::string_view array, F&& f);

// --- implementation of the templates ---

template <typename F>
void ForEachMember(std::string_view s, F&& f) {
  size_t i = 0;
  std::string_view key, value;
  while (NextMember(s, &i, &key, &value)) {
    if (!f(key, value)) return;
  }
}

template <typename F>
void ForEachElement(std::string_view s, F&& f) {
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '[') return;
  ++i;
  while (true) {
    i = SkipSpace(s, i);
    if (i >= s.size() || s[i] == ']' || s[i] == ',') return;
    size_t value_end = ValueEnd(s, i);
    if (!f(s.substr(i, value_end - i))) return;
    i = SkipSpace(s, value_end);
    if (i >= s.size() || s[i] != ',') return;
    ++i;
  }
}

}  // namespace vtr::gjson::scan

#endif  // VTR_GJSON_SCAN_H_
