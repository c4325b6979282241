// vtr-suite validate FILE...: reads each suite file with the full check
// (YAML, unique case names, the suite schema) and reports it.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "tools/suite/subcommands.h"

namespace vtr::suite_tool {

void RegisterValidate(CLI::App& app, int* exit_code) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand("validate", "Check suite files against the suite format");
  cmd->add_option("files", *files, "Suite files to check")->required();
  cmd->callback([files, exit_code] {
    int status = 0;
    for (const auto& file : *files) {
      auto data = suite::ReadFile(file);
      Status result = Ok();
      if (!data.ok()) {
        result = data.error();
      } else if (auto suite = suite::Parse(*data); !suite.ok()) {
        result = suite.error();
      }
      if (result.ok()) {
        std::cout << file << ": ok\n";
      } else {
        std::cout << file << ": " << result.error().message() << "\n";
        status = 1;
      }
    }
    std::cout.flush();
    *exit_code = status;
  });
}

}  // namespace vtr::suite_tool
