// vtr-suite: tools for people who keep suites in git. Each subcommand lives
// in a file of its own and registers itself in subcommands.cc.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>

#include "startup/startup.h"
#include "tools/suite/secret_flags.h"
#include "tools/suite/subcommands.h"
#include "util/log.h"
#include "version/version.h"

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
  if (vtr::Status started = vtr::startup::InitializeProcess(); !started.ok()) {
    vtr::util::Logf("%s", started.error().message());
    return 1;
  }
  CLI::App app{"Check, render, evaluate, run and generate from test suite files", "vtr-suite"};
  app.require_subcommand(1);
  app.fallthrough();
  app.failure_message(FailureMessage);
  app.set_version_flag("--version", "vtr-suite version " + vtr::version::BuildVersion());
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
  // Parsed from a copy, so that the values of --secret can leave the
  // process list.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::reverse(args.begin(), args.end());
  vtr::suite_tool::HideSecretArguments(argc, argv);
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // Help and the version answer 0; every other parse failure 1, whatever
    // CLI11 numbers it, but 2 for run, whose exit status tells a wrong call
    // from a failed check.
    if (app.exit(e) == 0) return 0;
    return FailedCommand(&app)->get_name() == "run" ? 2 : 1;
  }
  return exit_code;
}
