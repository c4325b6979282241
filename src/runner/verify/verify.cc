/*
 * Evaluates the verify expressions of an expectation and runs the checks on a received body.
 * VerifyExpression compiles and runs one expression; Verify walks the plain and the conditional
 * lists with it and stops at the first failure. VerifyResponseBodyData compares and parses the
 * body, then passes the parsed value to Verify as "data". Failures carry a path to the failed
 * check beside the error.
 */
#include "runner/verify/verify.h"

#include "expr/expr.h"
#include "golang/strings.h"
#include "runner/verify/explain.h"
#include "runner/verify/kubernetes_functions.h"
#include "runner/verify/line_diff.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::runner::verify {
namespace {

// "failed to verify" of an expression that did not hold.
Status NotVerified(const std::string& expression, const Result<bool>& result,
                   const nlohmann::json& env) {
  // Explains the expression for a failed run or compilation as well, not just for a false result.
  ExplainFalseExpression(expression, env);
  if (result.ok()) return Error(util::Sprintf("failed to verify: %q, %v", expression, nullptr));
  return Error(util::Sprintf("failed to verify: %q, %v", expression, result.error()));
}

}  // namespace

Result<bool> VerifyExpression(std::string_view expression, const nlohmann::json& env) {
  expr::CompileOptions options;
  options.expect_bool = true;
  options.functions = VerifyFunctions();
  Result<expr::Program> program = expr::Compile(expression, env, options);
  if (!program.ok()) return program.error();
  Result<expr::Value> value = expr::RunValue(*program, env);
  if (!value.ok()) return value.error();
  if (value->kind() != expr::Kind::kBool) {
    // The checker makes this impossible; say so plainly if it happens.
    return Error(util::Sprintf("expected bool, but got %s", value->TypeName()));
  }
  return value->bool_value();
}

Status Verify(const nlohmann::json& env, const suite::Response& expect) {
  // The null pointer means that the caller wants no path.
  return Verify(env, expect, nullptr);
}

Status Verify(const nlohmann::json& env, const suite::Response& expect,
              std::vector<std::string>* failed) {
  for (size_t i = 0; i < expect.Verify.size(); ++i) {
    const std::string& expression = expect.Verify[i];
    Result<bool> ok = VerifyExpression(expression, env);
    // The order matters: the value may be read only after ok() has held.
    if (!ok.ok() || !*ok) {
      if (failed) *failed = {"expect", "verify", std::to_string(i)};
      return NotVerified(expression, ok, env);
    }
  }
  for (size_t b = 0; b < expect.ConditionalVerify.size(); ++b) {
    const suite::ConditionalVerify& block = expect.ConditionalVerify[b];
    // Conditions are joined by "and", and the first one that fails ends the loop. A block without
    // conditions holds, so its expressions are checked.
    bool holds = true;
    for (const std::string& condition : block.Condition) {
      Result<bool> ok = VerifyExpression(condition, env);
      if (!ok.ok() || !*ok) {
        holds = false;
        break;
      }
    }
    if (!holds) continue;
    for (size_t i = 0; i < block.Verify.size(); ++i) {
      const std::string& expression = block.Verify[i];
      Result<bool> ok = VerifyExpression(expression, env);
      if (!ok.ok() || !*ok) {
        // Indexes count from 0: the first expression of the second block gives {"expect",
        // "conditionalVerify", "1", "verify", "0"}. On success `failed` is left as it was.
        if (failed) {
          *failed = {"expect", "conditionalVerify", std::to_string(b), "verify", std::to_string(i)};
        }
        return NotVerified(expression, ok, env);
      }
    }
  }
  return Ok();
}

ParsedBody VerifyResponseBodyData(std::string_view case_name, std::string_view content_type,
                                  std::string_view body, const suite::Response& expect) {
  // An expected body of blanks alone is not empty, so it still demands an empty body.
  if (!expect.Body.empty() && golang::TrimSpace(expect.Body) != body) {
    return {nullptr,
            Error(util::Sprintf("case: %s, got different response body, diff: \n%s", case_name,
                                LineDiff(expect.Body, body))),
            {"expect", "body"}};
  }
  std::unique_ptr<BodyVerifier> verifier = NewBodyVerifier(content_type, expect);
  if (verifier == nullptr) {
    util::Logf("no body verify support with %q\n", content_type);
    return {nullptr, Ok()};
  }
  ParsedBody parsed = verifier->Parse(body);
  if (!parsed.status.ok()) return parsed;
  // The nested braces build an object, {"data": value}, since nlohmann reads a list of pairs that
  // start with a string as members.
  nlohmann::json env = {{"data", std::move(parsed.value)}};
  std::string failed_key;
  Status fields = verifier->VerifyAt(body, &failed_key);
  if (!fields.ok()) {
    return {std::move(env["data"]), fields, {"expect", "bodyFieldsExpect", failed_key}};
  }
  std::vector<std::string> failed;
  Status st = Verify(env, expect, &failed);
  // The parsed value was moved into env and is moved out again here, which must wait until Verify
  // has finished reading it.
  return {std::move(env["data"]), st, std::move(failed)};
}

}  // namespace vtr::runner::verify
