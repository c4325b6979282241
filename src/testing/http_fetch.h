// Plain HTTP(S) requests for loading suite texts, through the program's
// transport (net::kSuiteFetchOptions): redirects are followed (at most ten,
// HTTP and HTTPS only); the answer's body is returned whatever its status
// code. Thread-safe.
#ifndef VTR_TESTING_HTTP_FETCH_H_
#define VTR_TESTING_HTTP_FETCH_H_

#include <string>

#include "base/error.h"

namespace vtr::suite::http {

Result<std::string> Get(const std::string& url);

// POSTs `body`; an empty `content_type` sends an empty Content-Type header.
Result<std::string> Post(const std::string& url, const std::string& content_type,
                         const std::string& body);

// The first value of the query parameter `name` of `url` (decoded), or empty
// text when there is none. Fails when the address cannot be parsed.
Result<std::string> QueryValue(const std::string& url, const std::string& name);

}  // namespace vtr::suite::http

#endif  // VTR_TESTING_HTTP_FETCH_H_
