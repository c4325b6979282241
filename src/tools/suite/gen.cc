// vtr-suite gen GENERATOR FILE CASE
//
// Prints what the code generator GENERATOR ("curl", "golang",
// "gRPCPayload") makes of the case named CASE of the suite FILE. The suite
// and the case's request are rendered first, as a run renders them, and the
// case's API is joined to the suite's, so that the output runs as it
// stands against the suite's API. Body files are read from FILE's
// directory. Templates read secrets as `run` does (--secret, --secret-file,
// VTR_SECRET_*); a secret that is not found is an error, not text in the
// output. The output shows secrets as they are, since it is meant to run;
// errors show them as ***. On failure the error goes to standard error and
// the exit status is 1.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "generator/generator.h"
#include "render/render.h"
#include "runner/suite_run/masked_output.h"
#include "runner/suite_run/secret_masker.h"
#include "runner/suite_run/secret_store.h"
#include "tools/suite/secret_flags.h"
#include "tools/suite/subcommands.h"
#include "tools/suite/suite_source.h"
#include "util/format.h"

namespace vtr::suite_tool {
namespace {

struct GenFlags {
  std::string generator;
  std::string file;
  std::string testcase;
  SecretFlags secrets;
};

int Generate(const GenFlags& flags, runner::suite_run::SecretStore& secrets) {
  auto generator = generator::GetCodeGenerator(flags.generator);
  if (generator == nullptr) {
    return PrintError(Error(util::Sprintf("unknown generator %q, known are %v", flags.generator,
                                          generator::CodeGeneratorNames())));
  }
  auto suite = ReadSuite(flags.file);
  if (!suite.ok()) return PrintError(suite.error());
  suite::TestCase* testcase = nullptr;
  for (auto& item : suite->Items) {
    if (item.Name == flags.testcase) testcase = &item;
  }
  if (testcase == nullptr) {
    return PrintError(
        Error(util::Sprintf("no case named %q in suite %q", flags.testcase, suite->Name)));
  }

  render::Options environment;
  environment.secrets = secrets.Getter();
  nlohmann::json data = nlohmann::json::object();
  if (Status s = render::Render(&*suite, &data, environment); !s.ok()) return PrintError(s.error());
  Status rendered =
      render::Render(&testcase->Request, data, SuiteDirectory(flags.file), environment);
  if (!rendered.ok()) return PrintError(rendered.error());
  if (Status missing = secrets.TakeMisses(); !missing.ok()) return PrintError(missing.error());
  render::RenderAPI(&testcase->Request, suite->API);

  auto text = generator->Generate(&*suite, testcase);
  if (!text.ok()) return PrintError(text.error());
  return PrintText(*text);
}

}  // namespace

void RegisterGen(CLI::App& app, int* exit_code) {
  auto flags = std::make_shared<GenFlags>();
  CLI::App* cmd = app.add_subcommand("gen", "Generate code that sends one case's request");
  cmd->add_option("GENERATOR", flags->generator, "curl, golang or gRPCPayload")->required();
  cmd->add_option("FILE", flags->file, "The suite file (or an http(s) address)")->required();
  cmd->add_option("CASE", flags->testcase, "The name of the case")->required();
  AddSecretFlags(cmd, &flags->secrets);
  cmd->callback([flags, exit_code] {
    runner::suite_run::SecretMasker masker;
    runner::suite_run::SecretStore secrets(&masker);
    if (Status loaded = LoadSecrets(flags->secrets, &secrets); !loaded.ok()) {
      *exit_code = PrintError(Error(masker.Mask(loaded.error().message())));
      return;
    }
    runner::suite_run::MaskedOutput err(2, &masker);
    *exit_code = Generate(*flags, secrets);
  });
}

}  // namespace vtr::suite_tool
