/*
 * Connects the gRPC runner's step hooks to the library's rendering, job, verification and JSON
 * parsing functions, adapting signatures with small lambdas where they differ.
 */
#include "startup/grpc_case_steps.h"

#include <nlohmann/json.hpp>

#include "render/render.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/verify/verify.h"

namespace vtr::startup {

void InstallGRPCCaseSteps() {
  runner::SetGRPCCaseSteps({
      .render_request =
          [](suite::Request* request, const nlohmann::json& data, std::string_view dir) {
            return render::Render(request, data, dir);
          },
      .run_job = runner::RunJob,
      .verify = runner::Verify,
      .parse_body = [](std::string_view body) -> Result<nlohmann::json> {
        // A default expectation is enough, since only Parse is called and no expected fields are
        // checked.
        suite::Response none;
        runner::ParsedBody parsed = runner::JsonBodyVerifier(none).Parse(body);
        if (!parsed.status.ok()) return parsed.status.error();
        return std::move(parsed.value);
      }});
}

}  // namespace vtr::startup
