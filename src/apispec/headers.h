// Header helpers for the HTTP runner.
#ifndef VTR_APISPEC_HEADERS_H_
#define VTR_APISPEC_HEADERS_H_

#include <string>

#include "apispec/http_client.h"

namespace vtr::apispec {

// The part of the first value of header[key] before its first ";" (no
// blanks removed), or empty text when the key is absent or has no value.
// The key is looked up exactly as given: "content-type" does not find
// "Content-Type".
std::string GetFirstHeaderValue(const HeaderMap& header, const std::string& key);

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_HEADERS_H_
