#include "startup/startup.h"

#include <signal.h>

#include "oauth/oauth.h"
#include "runner/graphql/graphql_runner.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/http/http_runner.h"
#include "runner/runner.h"
#include "runner/verify/expr_functions.h"
#include "startup/grpc_case_steps.h"

namespace vtr::startup {

void InitializeProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // One line per registry, in start-up order. Runner kinds: "graphql",
  // "grpc", "http", then the remote kinds (which cannot replace those).
  InstallGRPCCaseSteps();
  (void)runner::RegisterGraphQLRunner();
  (void)runner::RegisterGRPCRunner();
  (void)runner::RegisterHTTPRunner();
  runner::RegisterRemoteRunners();
  runner::RegisterExprFunctions();
  oauth::RegisterDefaultOAuthProviders();
}

}  // namespace vtr::startup
