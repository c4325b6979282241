/*
 * Collects secrets from files and NAME=VALUE arguments into one SecretStore, and overwrites the
 * argument values in the process's own memory. AddSecretFlags only binds options to a SecretFlags,
 * so LoadSecrets has to run after parsing. Loading stops at the first failure, and what was added
 * before it stays in the store.
 */
#include "tools/suite/secret_flags.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstring>

#include "runner/suite_run/variables.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::suite_tool {

void AddSecretFlags(CLI::App* cmd, SecretFlags* flags) {
  cmd->add_option("--secret", flags->secrets,
                  "A secret for secretValue, NAME=VALUE (repeatable; prefer --secret-file or "
                  "VTR_SECRET_NAME: arguments are visible to other local users)");
  cmd->add_option("--secret-file", flags->files,
                  "Secrets from a file: YAML, JSON or .env lines NAME=VALUE (repeatable)");
}

namespace {

// A secret file others may read (or change, to have a value of theirs
// used) earns a warning; the run goes on.
void WarnIfShared(const std::string& file) {
  struct stat st;
  // Mode 0640 & 066 leaves 040 and is reported as "read"; 0620 & 022 leaves 020 and is reported as
  // "written". A file that cannot be examined gets no warning here.
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 066) == 0) return;
  // A warning only: a standard error that cannot be written changes nothing.
  (void)util::StderrWriter().Write(util::Sprintf(
      "warning: secret file %s can be %s by other users (mode %04o); make it private: chmod 600 "
      "%s\n",
      file, (st.st_mode & 022) ? "written" : "read", st.st_mode & 07777, file));
}

}  // namespace

Status LoadSecrets(const SecretFlags& flags, runner::suite_run::SecretStore* store) {
  for (const std::string& file : flags.files) {
    WarnIfShared(file);
    Result<nlohmann::json> values = runner::suite_run::ReadValueFile(file);
    if (!values.ok()) return values.error();
    for (const auto& [name, value] : values->items()) {
      // Null, lists and mappings are refused.
      if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
        return Error(util::Sprintf("%s: secret %q is not a text", file, name));
      }
      // dump() turns 42 into "42" and true into "true", but would put quotes around a string.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      Status added = store->Add(name, text, file);
      if (!added.ok()) return added;
    }
  }
  for (const std::string& assignment : flags.secrets) {
    auto pair = runner::suite_run::ParseAssignment(assignment, "--secret");
    // The argument is not quoted in the message, since it may contain the secret.
    if (!pair.ok()) return Error(util::Sprintf("--secret: expected NAME=VALUE"));
    Status added = store->Add(pair->first, pair->second, "--secret");
    if (!added.ok()) return added;
  }
  return Ok();
}

void HideSecretArguments(int argc, char** argv) {
  auto hide = [](char* value) {
    // Cutting at the first '=' turns "TOKEN=a=b" into "TOKEN=***".
    char* equals = std::strchr(value, '=');
    if (equals == nullptr) return;
    for (char* p = equals + 1; *p; ++p) *p = '*';
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return;
    if (std::strcmp(argv[i], "--secret") == 0 && i + 1 < argc) {
      // Steps past the value, so that it is not examined as an option itself.
      hide(argv[++i]);
    } else if (std::strncmp(argv[i], "--secret=", 9) == 0) {
      hide(argv[i] + 9);
    }
  }
}

}  // namespace vtr::suite_tool
