// The secret sources `run` and `gen` share: --secret NAME=VALUE and
// --secret-file FILE beside the VTR_SECRET_* environment variables (see
// runner/suite_run/secret_store.h).
#ifndef VTR_TOOLS_SUITE_SECRET_FLAGS_H_
#define VTR_TOOLS_SUITE_SECRET_FLAGS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "runner/suite_run/secret_store.h"

namespace CLI {
class App;
}

namespace vtr::suite_tool {

struct SecretFlags {
  std::vector<std::string> secrets;  // NAME=VALUE
  std::vector<std::string> files;
};

void AddSecretFlags(CLI::App* cmd, SecretFlags* flags);

// Gives the files' secrets, then the --secret ones (which win), to `store`.
Status LoadSecrets(const SecretFlags& flags, runner::suite_run::SecretStore* store);

// Replaces the values of --secret arguments in the process's own argument
// vector with "*", so that other users of the machine no longer see them in
// the process list. Call after the arguments are copied for parsing.
void HideSecretArguments(int argc, char** argv);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_SECRET_FLAGS_H_
