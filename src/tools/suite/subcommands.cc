/*
 * Passes the same app and exit status pointer to each registration function in turn; the pointer
 * must stay valid until the callbacks have run.
 */
#include "tools/suite/subcommands.h"

#include <CLI/CLI.hpp>

namespace vtr::suite_tool {

void RegisterSubcommands(CLI::App& app, int* exit_code) {
  // One line each, in name order.
  RegisterConvert(app, exit_code);
  RegisterExpr(app, exit_code);
  RegisterGen(app, exit_code);
  RegisterRender(app, exit_code);
  RegisterRun(app, exit_code);
  RegisterSchema(app, exit_code);
  RegisterStore(app, exit_code);
  RegisterValidate(app, exit_code);
}

}  // namespace vtr::suite_tool
