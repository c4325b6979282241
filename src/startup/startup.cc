#include "startup/startup.h"

#include <signal.h>

#include "oauth/oauth.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/runner.h"
#include "runner/verify/expr_functions.h"

namespace vtr::startup {

void InitializeProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // One line per registry, in start-up order. Runner kinds: "graphql",
  // "grpc", "http", then the remote kinds.
  (void)runner::RegisterGRPCRunner();
  runner::RegisterRemoteRunners();
  runner::RegisterExprFunctions();
  oauth::RegisterDefaultOAuthProviders();
}

}  // namespace vtr::startup
