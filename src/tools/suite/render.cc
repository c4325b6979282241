// vtr-suite render [--name NAME] [--data JSON] TEMPLATE
//
// Renders TEMPLATE as the suite renderer does and writes the result to
// standard output exactly, without an added line break. On failure the
// error goes to standard error and the exit status is 1.
#include "render/render.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/suite/subcommands.h"

namespace vtr::suite_tool {

void RegisterRender(CLI::App& app, int* exit_code) {
  struct Flags {
    std::string name = "template";
    std::string data;
    std::string text;
  };
  auto flags = std::make_shared<Flags>();
  CLI::App* cmd = app.add_subcommand("render", "Render a template as suites are rendered");
  cmd->add_option("--name", flags->name, "Template name used in error messages")
      ->capture_default_str();
  cmd->add_option("--data", flags->data, "Data as JSON text (default: an empty map)");
  cmd->add_option("TEMPLATE", flags->text, "The template text")->required();
  cmd->callback([flags, exit_code] {
    nlohmann::json data = nlohmann::json::object();
    if (!flags->data.empty()) {
      try {
        data = nlohmann::json::parse(flags->data);
      } catch (const nlohmann::json::parse_error& e) {
        std::cerr << "invalid --data: " << e.what() << "\n";
        *exit_code = 1;
        return;
      }
    }
    auto out = render::Render(flags->name, flags->text, data);
    if (!out.ok()) {
      std::cerr << out.error().message() << "\n";
      *exit_code = 1;
      return;
    }
    std::fwrite(out->data(), 1, out->size(), stdout);
    std::fflush(stdout);
    *exit_code = 0;
  });
}

}  // namespace vtr::suite_tool
