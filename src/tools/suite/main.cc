// vtr-suite: tools for people who keep suites in git. Each subcommand lives
// in a file of its own and registers itself in subcommands.cc.
#include <CLI/CLI.hpp>

#include "startup/startup.h"
#include "tools/suite/subcommands.h"

int main(int argc, char** argv) {
  vtr::startup::InitializeProcess();
  CLI::App app{"Check, render, evaluate, run and generate from test suite files", "vtr-suite"};
  app.require_subcommand(1);
  app.fallthrough();
  int exit_code = 0;
  vtr::suite_tool::RegisterSubcommands(app, &exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return exit_code;
}
