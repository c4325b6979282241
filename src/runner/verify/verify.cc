/*
 * Evaluates boolean expressions against a JSON environment and turns the first one that does not
 * hold into an error. VerifyResponseBodyData goes from the cheapest check to the deepest: raw
 * text, parsing, expected fields, then expressions over the parsed value. Verify is the shared
 * last stage and can also be called with a ready environment. Every expression passes through
 * VerifyExpression, and no state is kept between calls.
 */
#include "runner/verify/verify.h"

#include "expr/expr.h"
#include "golang/strings.h"
#include "runner/verify/explain.h"
#include "runner/verify/kubernetes_functions.h"
#include "runner/verify/line_diff.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::runner {
namespace {

// "failed to verify" of an expression that did not hold.
Status NotVerified(const std::string& expression, const Result<bool>& result,
                   const nlohmann::json& env) {
  // Called for an expression that failed to compile or run as well as for one that was merely
  // false.
  ExplainFalseExpression(expression, env);
  if (result.ok()) return Error(util::Sprintf("failed to verify: %q, %v", expression, nullptr));
  return Error(util::Sprintf("failed to verify: %q, %v", expression, result.error()));
}

}  // namespace

Result<bool> VerifyExpression(std::string_view expression, const nlohmann::json& env) {
  expr::CompileOptions options;
  options.expect_bool = true;
  options.functions = VerifyFunctions();
  // The environment goes into compilation as well as into the run, so a program belongs to the
  // environment it was compiled with.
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
  for (const std::string& expression : expect.Verify) {
    Result<bool> ok = VerifyExpression(expression, env);
    // The status is tested first because a failed result holds no value to dereference.
    if (!ok.ok() || !*ok) return NotVerified(expression, ok, env);
  }
  for (const suite::ConditionalVerify& block : expect.ConditionalVerify) {
    // Starts true, so a block without conditions always runs its Verify expressions.
    bool holds = true;
    for (const std::string& condition : block.Condition) {
      Result<bool> ok = VerifyExpression(condition, env);
      if (!ok.ok() || !*ok) {
        holds = false;
        break;
      }
    }
    if (!holds) continue;
    for (const std::string& expression : block.Verify) {
      Result<bool> ok = VerifyExpression(expression, env);
      if (!ok.ok() || !*ok) return NotVerified(expression, ok, env);
    }
  }
  return Ok();
}

ParsedBody VerifyResponseBodyData(std::string_view case_name, std::string_view content_type,
                                  std::string_view body, const suite::Response& expect) {
  // Only the expected side is trimmed: "ok\n" in the suite matches the body "ok", while a received
  // "ok\n" fails against it.
  if (!expect.Body.empty() && golang::TrimSpace(expect.Body) != body) {
    return {nullptr, Error(util::Sprintf("case: %s, got different response body, diff: \n%s",
                                         case_name, LineDiff(expect.Body, body)))};
  }
  std::unique_ptr<BodyVerifier> verifier = NewBodyVerifier(content_type, expect);
  if (verifier == nullptr) {
    util::Logf("no body verify support with %q\n", content_type);
    return {nullptr, Ok()};
  }
  ParsedBody parsed = verifier->Parse(body);
  if (!parsed.status.ok()) return parsed;
  // The inner pair makes this a JSON object with the key "data". The parsed value is moved in, so
  // every return below has to take it back out of env.
  nlohmann::json env = {{"data", std::move(parsed.value)}};
  Status fields = verifier->Verify(body);
  if (!fields.ok()) return {std::move(env["data"]), fields};
  // Has to finish before the return statement moves "data" out of the environment it reads.
  Status st = Verify(env, expect);
  return {std::move(env["data"]), st};
}

}  // namespace vtr::runner
