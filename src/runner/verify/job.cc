
#include "expr/expr.h"
#include "render/render.h"
#include "runner/verify/verify.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::runner::verify {
namespace {

void PrintLine(const std::string& text) {
  // Standard output may be closed; the job's own result says what failed.
  (void)util::StdoutWriter().Write(text);
}

}  // namespace

Status RunJob(const std::optional<suite::Job>& job, const nlohmann::json& data_context,
              const nlohmann::json& current, const render::Options& render) {
  if (!job.has_value()) return Ok();
  const nlohmann::json env = {{"ctx", data_context}, {"current", current}};
  for (const std::string& item : job->Items) {
    Result<std::string> text = render::Render("job", item, data_context, render);
    if (!text.ok()) {
      return Error(util::Sprintf("failed to render: %q, error is: %v", item, text.error()));
    }
    Result<expr::Program> program = expr::Compile(*text, env);
    if (!program.ok()) {
      PrintLine(util::Sprintf("failed to compile: %s, %v\n", item, program.error()));
      return program.error();
    }
    // Only errors matter here: the value is not looked at, so an item that evaluates to false
    // still counts as done.
    Result<expr::Value> value = expr::RunValue(*program, env);
    if (!value.ok()) {
      PrintLine(util::Sprintf("failed to Run: %s, %v\n", item, value.error()));
      return value.error();
    }
  }
  return Ok();
}

}  // namespace vtr::runner::verify
