
#include "expr/expr.h"
#include "runner/verify/verify.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::runner {
namespace {

JobRenderer& Renderer() {
  static JobRenderer* renderer = new JobRenderer();
  return *renderer;
}

void PrintLine(const std::string& text) {
  // Standard output may be closed; the job's own result says what failed.
  (void)util::StdoutWriter().Write(text);
}

}  // namespace

void SetJobRenderer(JobRenderer renderer) { Renderer() = std::move(renderer); }

Status RunJob(const std::optional<suite::Job>& job, const nlohmann::json& data_context,
              const nlohmann::json& current) {
  if (!job.has_value()) return Ok();
  const nlohmann::json env = {{"ctx", data_context}, {"current", current}};
  const JobRenderer& render = Renderer();
  for (const std::string& item : job->Items) {
    std::string text = item;
    if (render) {
      Result<std::string> rendered = render("job", item, data_context);
      if (!rendered.ok()) {
        return Error(util::Sprintf("failed to render: %q, error is: %v", item, rendered.error()));
      }
      text = std::move(*rendered);
    }
    Result<expr::Program> program = expr::Compile(text, env);
    if (!program.ok()) {
      PrintLine(util::Sprintf("failed to compile: %s, %v\n", item, program.error()));
      return program.error();
    }
    Result<expr::Value> value = expr::RunValue(*program, env);
    if (!value.ok()) {
      PrintLine(util::Sprintf("failed to Run: %s, %v\n", item, value.error()));
      return value.error();
    }
  }
  return Ok();
}

}  // namespace vtr::runner
