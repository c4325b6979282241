#include "startup/startup.h"

#include <signal.h>

#include "oauth/oauth.h"
#include "runner/verify/expr_functions.h"

namespace vtr::startup {

void InitializeProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // One line per registry, in start-up order.
  runner::RegisterExprFunctions();
  oauth::RegisterDefaultOAuthProviders();
}

}  // namespace vtr::startup
