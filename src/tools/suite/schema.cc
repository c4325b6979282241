// vtr-suite schema: prints the JSON Schema (draft-07) that every suite file
// is checked against, for editors that validate while typing:
//
//   vtr-suite schema > suite.schema.json
//   # yaml-language-server: $schema=suite.schema.json    (in a suite file)
#include <CLI/CLI.hpp>

#include "testing/suite_schema.h"
#include "tools/suite/subcommands.h"
#include "tools/suite/suite_source.h"

namespace vtr::suite_tool {

void RegisterSchema(CLI::App& app, int* exit_code) {
  CLI::App* cmd =
      app.add_subcommand("schema",
                         "Print the suite format's JSON Schema (draft-07), for editors: "
                         "vtr-suite schema > suite.schema.json");
  cmd->callback([exit_code] { *exit_code = PrintText(suite::SuiteSchemaText()); });
}

}  // namespace vtr::suite_tool
