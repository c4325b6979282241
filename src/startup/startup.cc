#include "startup/startup.h"

#include <signal.h>

#include "oauth/oauth.h"

namespace vtr::startup {

void InitializeProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // One line per registry, in start-up order.
  oauth::RegisterDefaultOAuthProviders();
}

}  // namespace vtr::startup
