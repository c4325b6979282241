// vtr-suite convert CONVERTER FILE
//
// Prints what the converter CONVERTER ("jmeter", "raw") makes of the suite
// FILE; the converter renders the suite itself. On failure the error goes
// to standard error and the exit status is 1.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "generator/generator.h"
#include "tools/suite/subcommands.h"
#include "tools/suite/suite_source.h"
#include "util/format.h"

namespace vtr::suite_tool {
namespace {

struct ConvertFlags {
  std::string converter;
  std::string file;
};

int Convert(const ConvertFlags& flags) {
  auto converter = generator::GetTestSuiteConverter(flags.converter);
  if (converter == nullptr) {
    return PrintError(Error(util::Sprintf("unknown converter %q, known are %v", flags.converter,
                                          generator::TestSuiteConverterNames())));
  }
  auto suite = ReadSuite(flags.file);
  if (!suite.ok()) return PrintError(suite.error());
  auto text = converter->Convert(&*suite);
  if (!text.ok()) return PrintError(text.error());
  return PrintText(*text);
}

}  // namespace

void RegisterConvert(CLI::App& app, int* exit_code) {
  auto flags = std::make_shared<ConvertFlags>();
  CLI::App* cmd = app.add_subcommand("convert", "Convert a suite into a test plan or its raw form");
  cmd->add_option("CONVERTER", flags->converter, "jmeter or raw")->required();
  cmd->add_option("FILE", flags->file, "The suite file (or an http(s) address)")->required();
  cmd->callback([flags, exit_code] { *exit_code = Convert(*flags); });
}

}  // namespace vtr::suite_tool
