// Response verification and the before and after jobs of test cases.
//
// What the case runners call, in the order they call it:
//
//   HTTP runner (and the GraphQL runner through it), for a body whose
//   content type BodyFormatOf reads (JSON, YAML, plain text):
//
//     Status before = RunJob(tc.Before, data_context, nullptr);
//     ... send the request, check status and headers ...
//     ParsedBody out = VerifyResponseBodyData(tc.Name, content_type, body, tc.Expect);
//     if (out.status.ok()) Status st = JsonSchemaValidation(tc.Expect.Schema, body);
//     ...
//     Status after = RunJob(tc.After, data_context, out.value);
//
//   gRPC runner, with the responses decoded into maps (DecodeJsonObject of
//   json_decode.h, an empty map for a text that fails); it reaches these
//   through its default GRPCCaseSteps (run_job = RunJob, verify = Verify,
//   parse_body = JsonBodyVerifier's Parse):
//
//     nlohmann::json env = {{"data", responses}};
//     Status st = Verify(env, tc.Expect);
//     ParsedBody first = JsonBodyVerifier(tc.Expect).Parse(first_response_text);
//
// Verify expressions see the environment they are given ("data": the
// parsed body, or the list of responses) and can call "pod" and "k8s"
// (kubernetes_functions.h); job items see "ctx" (the data context) and
// "current" (the case's output, null for the before job). Every expression
// can call the process-wide functions of expr_functions.h. Expressions are
// compiled afresh for every evaluation.
//
// All functions are thread-safe.
#ifndef VTR_RUNNER_VERIFY_VERIFY_H_
#define VTR_RUNNER_VERIFY_VERIFY_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "render/render.h"
#include "runner/verify/body_verifier.h"
#include "testing/model.h"

namespace vtr::runner::verify {

// One verify expression against `env` (a JSON object of the names it may
// use). The expression must be of boolean type, which the compiler checks:
// a member of a dynamic value alone ("data.ok") is not, a comparison is.
// Answers the value, or false with the compiler's or the run's error.
Result<bool> VerifyExpression(std::string_view expression, const nlohmann::json& env);

// The expectation's verify lists against `env`:
//   1. each Verify expression in order; the first that is not true fails
//      with "failed to verify: \"EXPR\", ERROR" (ERROR is "<nil>" when the
//      expression was merely false);
//   2. each ConditionalVerify block in order: when every Condition is true
//      (an erroneous condition counts as false and only skips the block),
//      its Verify expressions as in 1.
Status Verify(const nlohmann::json& env, const suite::Response& expect);

// Verify, also naming the expression that failed, as a path below the case:
// {"expect", "verify", "I"} or {"expect", "conditionalVerify", "I", "verify",
// "J"}.
Status Verify(const nlohmann::json& env, const suite::Response& expect,
              std::vector<std::string>* failed);

// The checks of a received body, in order; the first failure ends them:
//   1. when expect.Body is not empty: the body must equal expect.Body with
//      the blanks at both ends removed (the body itself is not trimmed),
//      else "case: NAME, got different response body, diff: \nDIFF" where
//      DIFF is LineDiff(expect.Body, body) (line_diff.h);
//   2. the body verifier for `content_type` (NewBodyVerifier); for a type
//      without one, the log line "no body verify support with \"TYPE\"" and
//      an empty, successful result;
//   3. Parse of the body; its failure is the result;
//   4. Verify of the verifier (the expected body fields); its failure is
//      the result, with the parsed body;
//   5. Verify(env, expect) with env {"data": parsed body}.
// The value is the parsed body (null after a failure of 1 or 3); a failed
// check is named in failed_check.
ParsedBody VerifyResponseBodyData(std::string_view case_name, std::string_view content_type,
                                  std::string_view body, const suite::Response& expect);

// Validates the body, read as JSON, against the JSON Schema `schema`
// (draft 7 unless the schema names another; remote references are not
// fetched). An empty schema checks nothing. A schema or body that cannot be
// read fails with the reader's error; findings fail with
// "JSON schema validation failed: [PATH: DESCRIPTION ...]" where PATH is a
// dotted field path such as items.0.name, or "(root)".
Status JsonSchemaValidation(std::string_view schema, std::string_view body);

// Runs a job's items in order with the environment {"ctx": data_context,
// "current": current}; no job is no error. Each item is rendered as the
// template "job" with the data context in the environment `render`
// (render::Render; failure: "failed
// to render: \"ITEM\", error is: ERROR"), compiled without a type
// requirement and run; its value is ignored. A compile or run failure
// prints "failed to compile: ITEM, ERROR" or "failed to Run: ITEM, ERROR"
// on standard output and is the result (the compiler's or the run's
// error). ITEM is the item as written.
Status RunJob(const std::optional<suite::Job>& job, const nlohmann::json& data_context,
              const nlohmann::json& current, const render::Options& render = {});

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_VERIFY_H_
