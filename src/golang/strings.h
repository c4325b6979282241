// Go's white space rules: unicode.IsSpace and strings.TrimSpace, and the
// ASCII-only trim some callers want.
#ifndef VTR_GOLANG_STRINGS_H_
#define VTR_GOLANG_STRINGS_H_

#include <cstdint>
#include <string_view>

namespace vtr::golang {

// unicode.IsSpace: "\t\n\v\f\r ", U+0085, U+00A0 and the other runes with
// Unicode's White_Space property.
bool IsSpace(uint32_t rune);

// strings.TrimSpace: `text` without leading and trailing runes for which
// IsSpace holds. Invalid UTF-8 is never trimmed.
std::string_view TrimSpace(std::string_view text);

// `text` without leading and trailing ASCII white space (" \t\n\v\f\r");
// other Unicode spaces stay.
std::string_view TrimASCIISpace(std::string_view text);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_STRINGS_H_
