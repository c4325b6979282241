// Query strings as Go's net/url reads and writes them.
#ifndef VTR_UTIL_QUERY_H_
#define VTR_UTIL_QUERY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::util {

// Query values by key, each key's values in the order they came.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Pairs separated by "&", each "key=value" or "key", both unescaped ("+" is
// a blank). Pairs that cannot be unescaped, or that hold a ";", are
// dropped.
QueryValues ParseQuery(std::string_view raw_query);

// The first value of `key` in a raw query ("" when absent), as ParseQuery
// reads it.
std::string FirstQueryValue(std::string_view raw_query, const std::string& key);

// Keys in ascending order, "key=value" pairs with both escaped by
// QueryEscape, joined by "&".
std::string EncodeQuery(const QueryValues& values);

// Letters, digits and "-_.~" stay, a blank becomes "+", every other byte
// "%XX".
std::string QueryEscape(std::string_view text);

// Undoes QueryEscape; false for a "%" not followed by two hex digits.
bool QueryUnescape(std::string_view text, std::string* out);

}  // namespace vtr::util

#endif  // VTR_UTIL_QUERY_H_
