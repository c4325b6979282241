// vtr-suite expr: compiles and runs one expression, as verify expressions
// and job items are evaluated.
#include "expr/expr.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/suite/subcommands.h"

namespace vtr::suite_tool {

void RegisterExpr(CLI::App& app, int* exit_code) {
  struct Options {
    bool expect_bool = false;
    std::string env = "{}";
    std::string expression;
  };
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the options CLI11 writes into. exit_code is a plain pointer and must outlive the parse.
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "expr", "Compile and run an expression against an environment, print the result as JSON");
  cmd->add_flag("--bool", options->expect_bool,
                "Require a boolean expression, as verify expressions do");
  cmd->add_option("--env", options->env, "The environment as a JSON object (default: empty)");
  cmd->add_option("EXPRESSION", options->expression, "The expression")->required();
  cmd->callback([options, exit_code] {
    // The false turns off exceptions: malformed text comes back as a discarded value, tested next.
    // A JSON null passes that test as well as an object.
    nlohmann::json env = nlohmann::json::parse(options->env, nullptr, false);
    if (env.is_discarded() || !(env.is_object() || env.is_null())) {
      std::cerr << "--env must be a JSON object" << std::endl;
      *exit_code = 1;
      return;
    }
    expr::CompileOptions compile;
    compile.expect_bool = options->expect_bool;
    Result<nlohmann::json> result = expr::Eval(options->expression, env, compile);
    if (!result.ok()) {
      std::cerr << result.error().message() << std::endl;
      *exit_code = 1;
      return;
    }
    // Prints on one line (indent -1). The replace handler puts U+FFFD for invalid UTF-8 in a
    // string result, where the default handler would throw out of the callback.
    std::cout << result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
    *exit_code = 0;
  });
}

}  // namespace vtr::suite_tool
