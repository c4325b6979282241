// The JSON form of the suite model, for the runners, renderers and the wire
// conversions. Keys are those of the YAML form except where noted:
//   - a RequestBody is {"value": text}; its isJson flag is never written;
//   - a Verifier's limits are "Max", "Min", "MaxLength", "MinLength" and are
//     always written;
//   - nested records held by value ("request", "expect", "spec", a body) are
//     always written, even when empty; absent optional records are not;
//   - a GraphQLRequestBody writes all three keys, "variables" null when
//     absent.
// Other keys are left out when empty. Reading ignores unknown keys, treats
// null as empty and throws nlohmann::json::exception on values of the wrong
// type (see FromJson for a non-throwing form).
#ifndef VTR_TESTING_MODEL_JSON_H_
#define VTR_TESTING_MODEL_JSON_H_

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::suite {

void to_json(nlohmann::json& j, const Job& v);
void from_json(const nlohmann::json& j, Job& v);
void to_json(nlohmann::json& j, const ConditionalVerify& v);
void from_json(const nlohmann::json& j, ConditionalVerify& v);
void to_json(nlohmann::json& j, const Verifier& v);
void from_json(const nlohmann::json& j, Verifier& v);
void to_json(nlohmann::json& j, const RequestBody& v);
void from_json(const nlohmann::json& j, RequestBody& v);
void to_json(nlohmann::json& j, const GraphQLRequestBody& v);
void from_json(const nlohmann::json& j, GraphQLRequestBody& v);
void to_json(nlohmann::json& j, const Request& v);
void from_json(const nlohmann::json& j, Request& v);
void to_json(nlohmann::json& j, const Response& v);
void from_json(const nlohmann::json& j, Response& v);
void to_json(nlohmann::json& j, const TestCase& v);
void from_json(const nlohmann::json& j, TestCase& v);
void to_json(nlohmann::json& j, const RPCDesc& v);
void from_json(const nlohmann::json& j, RPCDesc& v);
void to_json(nlohmann::json& j, const Secure& v);
void from_json(const nlohmann::json& j, Secure& v);
void to_json(nlohmann::json& j, const APISpec& v);
void from_json(const nlohmann::json& j, APISpec& v);
void to_json(nlohmann::json& j, const TestSuite& v);
void from_json(const nlohmann::json& j, TestSuite& v);

// Non-throwing reading: the record, or the decoding error.
Result<TestSuite> SuiteFromJson(const nlohmann::json& j);
Result<TestCase> CaseFromJson(const nlohmann::json& j);

}  // namespace vtr::suite

#endif  // VTR_TESTING_MODEL_JSON_H_
