#include "startup/startup.h"

#include <signal.h>

#include <memory>

#include "generator/code_generators.h"
#include "generator/converters.h"
#include "generator/generator.h"
#include "oauth/oauth.h"
#include "runner/graphql/graphql_runner.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/http/http_runner.h"
#include "runner/runner.h"
#include "runner/verify/expr_functions.h"

namespace vtr::startup {

void InitializeProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // One line per registry, in start-up order. Runner kinds: "graphql",
  // "grpc", "http", then the remote kinds.
  (void)runner::RegisterGraphQLRunner();
  (void)runner::RegisterGRPCRunner();
  (void)runner::RegisterHTTPRunner();
  runner::RegisterRemoteRunners();
  runner::RegisterExprFunctions();
  generator::RegisterTestSuiteConverter("jmeter", std::make_shared<generator::JmeterConverter>());
  generator::RegisterTestSuiteConverter("raw", std::make_shared<generator::RawConverter>());
  generator::RegisterCodeGenerator("curl", std::make_shared<generator::CurlGenerator>());
  generator::RegisterCodeGenerator("golang", std::make_shared<generator::GolangGenerator>());
  generator::RegisterCodeGenerator("gRPCPayload", std::make_shared<generator::GRPCPayloadGenerator>());
  oauth::RegisterDefaultOAuthProviders();
}

}  // namespace vtr::startup
