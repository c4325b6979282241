// Go's encoding/base64 and encoding/base32 standard encodings (with "="
// padding), with the same output and the same error texts for bad input,
// and encoding/hex.
#ifndef VTR_GOLANG_ENCODING_H_
#define VTR_GOLANG_ENCODING_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::golang {

// base64.StdEncoding.EncodeToString.
std::string Base64Encode(std::string_view data);
// base64.StdEncoding.DecodeString; fails with Go's message,
// "illegal base64 data at input byte N". Line breaks are skipped.
Result<std::string> Base64Decode(std::string_view text);

// base32.StdEncoding.EncodeToString.
std::string Base32Encode(std::string_view data);
// base32.StdEncoding.DecodeString; "illegal base32 data at input byte N".
Result<std::string> Base32Decode(std::string_view text);

// hex.EncodeToString: lower-case hexadecimal of bytes.
std::string HexEncode(std::string_view data);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_ENCODING_H_
