#include "tools/suite/subcommands.h"

#include <CLI/CLI.hpp>

namespace vtr::suite_tool {

void RegisterSubcommands(CLI::App& app, int* exit_code) {
  RegisterRender(app, exit_code);
}

}  // namespace vtr::suite_tool
