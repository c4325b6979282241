// Values given to a run from the command line: NAME=VALUE assignments and
// files of them, for template variables (--var, --var-file) and secrets
// (--secret, --secret-file).
//
// A file is read by its name: ".json" as a JSON object, ".yaml" or ".yml"
// as a YAML mapping, anything else (".env") as lines of NAME=VALUE, where
// blank lines and lines starting with "#" are skipped, an "export " prefix
// is allowed and a value in matching single or double quotes loses them.
#ifndef VTR_RUNNER_SUITE_RUN_VARIABLES_H_
#define VTR_RUNNER_SUITE_RUN_VARIABLES_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vtr::runner::suite_run {

// "NAME=VALUE" split at its first "="; the name must not be empty.
// `flag` names the option in the message: "--var: expected NAME=VALUE, got "x"".
Result<std::pair<std::string, std::string>> ParseAssignment(std::string_view text,
                                                            std::string_view flag);

// The values of a file as a JSON object (values of YAML and JSON files keep
// their types; .env values are text). Errors name the file and, where the
// reader knows it, the line: "vars.env:3: expected NAME=VALUE".
Result<nlohmann::json> ReadValueFile(const std::string& path);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_VARIABLES_H_
