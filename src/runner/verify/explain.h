// What a verify expression that did not hold looked at: the values of the
// members it names, for reports ("data.count = 3").
//
//   VerifyExplanation explanation;  // collects on this thread while alive
//   Status st = runner->RunTestCase(test_case, data, context, &output);
//   for (const std::string& line : explanation.lines()) print(line);
//
// Verify hands every expression that is not true to ExplainFalseExpression;
// without a VerifyExplanation alive on that thread it costs nothing, so
// passing cases pay nothing for it.
//
// Thread safety: a VerifyExplanation belongs to the thread that made it.
#ifndef VTR_RUNNER_VERIFY_EXPLAIN_H_
#define VTR_RUNNER_VERIFY_EXPLAIN_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::runner::verify {

class VerifyExplanation {
 public:
  // Collects the explanations of this thread until destroyed; the newest of
  // nested ones collects.
  VerifyExplanation();
  ~VerifyExplanation();
  VerifyExplanation(const VerifyExplanation&) = delete;
  VerifyExplanation& operator=(const VerifyExplanation&) = delete;

  // One line per member named by the expressions that failed, in order:
  // "PATH = VALUE" with the value as compact JSON (long values cut), or
  // "PATH: ERROR" when it cannot be read.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  friend void ExplainFalseExpression(std::string_view, const nlohmann::json&);
  VerifyExplanation* outer_;
  std::vector<std::string> lines_;
};

// The member paths `expression` reads from `env`, in order of appearance
// and without repeats: a name of the environment followed by members
// (".name", "?.name") and constant indexes ("[0]", "[\"key\"]"), as in
// "data.items[0].name". Text in string literals and function names are
// not paths; a chain ends at a method call or a computed index.
std::vector<std::string> MemberPaths(std::string_view expression, const nlohmann::json& env);

// Adds the members of `expression` and their values in `env` to this
// thread's VerifyExplanation, if there is one.
void ExplainFalseExpression(std::string_view expression, const nlohmann::json& env);

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_EXPLAIN_H_
