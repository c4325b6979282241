// The body an HTTP case sends, made from its request record.
#ifndef VTR_RUNNER_HTTP_REQUEST_BODY_H_
#define VTR_RUNNER_HTTP_REQUEST_BODY_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::runner::http {

// A readable request body.
struct BodyStream {
  std::string data;
};

// The request body: made from Form when it has entries (multipart when
// Header["Content-Type"] is exactly "multipart/form-data", which is then
// rewritten to carry the boundary; URL-encoded, sorted by name, when it is
// exactly "application/x-www-form-urlencoded"; otherwise no body), else
// Body's text, else the content of BodyFromFile. No stream when there is no
// body. Only reading BodyFromFile can fail.
Result<std::optional<BodyStream>> GetBody(suite::Request* request);

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_REQUEST_BODY_H_
