// Checks of the responses of a gRPC call against a case's expectation.
#ifndef VTR_RUNNER_GRPC_RESPONSE_CHECK_H_
#define VTR_RUNNER_GRPC_RESPONSE_CHECK_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/grpc/proto_schema.h"

namespace vtr::runner::grpc {

// The environment of verify expressions: {"data": [each response decoded
// from its JSON text into a map]}; a text that is no JSON object gives an
// empty map.
nlohmann::json ResponseEnvironment(const std::vector<std::string>& responses);

// The expected body in the JSON form of the method's output type: an array
// (the trimmed body begins with "[") has each element decoded into an output
// message and encoded back, joined as "[a,b]"; anything else is decoded and
// encoded as one message. Failure: "failed to unmarshal %q message: %v".
Result<std::string> NormaliseExpectedBody(const ResolvedMethod& method,
                                          const std::string& expected_body);

// The payload check of a case named `case_name`; nothing is checked when
// `expected_body` is empty.
//  - not JSON: "case %q: expect body is not a valid JSON";
//  - normalised (above); an array is compared with the list of responses by
//    compare::Array under `case_name`;
//  - an object is compared with each response by compare::Object under
//    "NAME[i]"; the messages of all responses that differ, concatenated
//    without separator, are the error.
Status CheckResponsePayload(const std::string& case_name, const ResolvedMethod& method,
                            const std::string& expected_body,
                            const std::vector<std::string>& responses);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_RESPONSE_CHECK_H_
