// vtr-suite: tools for people who keep suites in git. Each subcommand lives
// in a file of its own and registers itself in subcommands.cc.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "startup/startup.h"
#include "tools/suite/subcommands.h"

namespace {

// The command a failed parse was working on: the deepest one parsed.
const CLI::App* FailedCommand(const CLI::App* app) {
  for (;;) {
    auto parsed = app->get_subcommands();
    if (parsed.empty()) return app;
    app = parsed.front();
  }
}

// A parse error says what went wrong, then what the command accepts.
std::string FailureMessage(const CLI::App* app, const CLI::Error& e) {
  return "Error: " + std::string(e.what()) + "\n\n" + FailedCommand(app)->help();
}

}  // namespace

int main(int argc, char** argv) {
  vtr::startup::InitializeProcess();
  CLI::App app{"Check, render, evaluate, run and generate from test suite files", "vtr-suite"};
  app.require_subcommand(1);
  app.fallthrough();
  app.failure_message(FailureMessage);
  int exit_code = 0;
  vtr::suite_tool::RegisterSubcommands(app, &exit_code);
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
    if (!known) {
      std::cerr << "Error: unknown command \"" << argv[1] << "\"\n\n" << app.help();
      return 1;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help answers 0; every other parse failure 1, whatever CLI11 numbers it.
    return app.exit(e) == 0 ? 0 : 1;
  }
  return exit_code;
}
