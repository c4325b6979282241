/*
 * Gathers secrets from files and from NAME=VALUE arguments into one store, and masks the latter in
 * the argument vector. AddSecretFlags binds the options, parsing fills SecretFlags, and
 * LoadSecrets passes its entries on. HideSecretArguments works on argv directly and overwrites it
 * in place, so it depends on the parser holding its own copy by then.
 */
#include "tools/suite/secret_flags.h"

#include <CLI/CLI.hpp>
#include <cstring>

#include "runner/suite_run/variables.h"
#include "util/format.h"

namespace vtr::suite_tool {

void AddSecretFlags(CLI::App* cmd, SecretFlags* flags) {
  cmd->add_option("--secret", flags->secrets,
                  "A secret for secretValue, NAME=VALUE (repeatable; prefer --secret-file or "
                  "VTR_SECRET_NAME: arguments are visible to other local users)");
  cmd->add_option("--secret-file", flags->files,
                  "Secrets from a file: YAML, JSON or .env lines NAME=VALUE (repeatable)");
}

// Stops at the first failure; secrets added before it stay in `store`.
Status LoadSecrets(const SecretFlags& flags, runner::SecretStore* store) {
  for (const std::string& file : flags.files) {
    Result<nlohmann::json> values = runner::ReadValueFile(file);
    if (!values.ok()) return values.error();
    for (const auto& [name, value] : values->items()) {
      if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
        return Error(util::Sprintf("%s: secret %q is not a text", file, name));
      }
      // Numbers and booleans become their JSON text: 8080 gives "8080" and true gives "true". A
      // string is taken without the quotes dump() would add.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      Status added = store->Add(name, text, file);
      if (!added.ok()) return added;
    }
  }
  for (const std::string& assignment : flags.secrets) {
    auto pair = runner::ParseAssignment(assignment, "--secret");
    // The message leaves out the argument, which may hold a secret.
    if (!pair.ok()) return Error(util::Sprintf("--secret: expected NAME=VALUE"));
    Status added = store->Add(pair->first, pair->second, "--secret");
    if (!added.ok()) return added;
  }
  return Ok();
}

void HideSecretArguments(int argc, char** argv) {
  auto hide = [](char* value) {
    char* equals = std::strchr(value, '=');
    if (equals == nullptr) return;
    for (char* p = equals + 1; *p; ++p) *p = '*';
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return;
    if (std::strcmp(argv[i], "--secret") == 0 && i + 1 < argc) {
      hide(argv[++i]);
    } else if (std::strncmp(argv[i], "--secret=", 9) == 0) {
      // Skips the nine characters of "--secret=", so that hide() finds the '=' after the name:
      // "--secret=KEY=abc" becomes "--secret=KEY=***".
      hide(argv[i] + 9);
    }
  }
}

}  // namespace vtr::suite_tool
