// Header fields of HTTP requests and answers: the map answers are read
// into, the canonical form of field names, and what a field may hold.
#ifndef VTR_NET_HEADER_H_
#define VTR_NET_HEADER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::net {

// Header fields by canonical name ("Content-Type"), each with its values in
// the order they arrived.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// A header name in its canonical form: the first letter and every letter
// after "-" upper case, the others lower case ("content-type" gives
// "Content-Type"). Names holding a blank or other characters not allowed in
// a header name are answered unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Whether `text` is a token: one or more of the characters a method or a
// field name may hold (letters, digits and "!#$%&'*+-.^_`|~").
bool IsToken(std::string_view text);

// Whether `text` may be sent as a field value: no control character other
// than a tab.
bool IsFieldValue(std::string_view text);

}  // namespace vtr::net

#endif  // VTR_NET_HEADER_H_
