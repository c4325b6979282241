// vtr-suite run FILE... [--case NAME]... [--level info|debug|trace]
//               [--report FILE] [--report-json FILE] [--jobs N]
//
// Runs the cases of suite files against their APIs (see
// runner/suite_run/suite_run.h): one line per case with its name, duration
// and error or "ok", then "N passed, M failed". Exit status 1 when a case
// failed or a file could not be run, or a report could not be written.
//
// Templates may call secretValue "NAME": the value comes from the
// environment variable VTR_SECRET_NAME and is shown as *** in all the tool
// prints and reports.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "render/render.h"
#include "runner/suite_run/masked_output.h"
#include "runner/suite_run/reports.h"
#include "runner/suite_run/secret_masker.h"
#include "runner/suite_run/suite_run.h"
#include "testing/file_io.h"
#include "tools/suite/subcommands.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::suite_tool {

namespace {

// The last line of a terminal, rewritten in place; every other write first
// clears it.
class ProgressLine : public util::Writer {
 public:
  explicit ProgressLine(util::Writer* out) : out_(out) {}

  void Show(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)out_->Write("\r\033[K" + text);
    shown_ = true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
  }

  Status Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    return out_->Write(data);
  }

 private:
  void ClearLocked() {
    if (shown_) (void)out_->Write("\r\033[K");
    shown_ = false;
  }

  std::mutex mutex_;
  util::Writer* out_;
  bool shown_ = false;
};

}  // namespace

void RegisterRun(CLI::App& app, int* exit_code) {
  struct Flags {
    std::vector<std::string> files;
    std::vector<std::string> cases;
    std::string level;
    std::string report;
    std::string report_json;
    int jobs = 1;
  };
  auto flags = std::make_shared<Flags>();
  CLI::App* cmd = app.add_subcommand("run", "Run the cases of suite files against their APIs");
  cmd->add_option("files", flags->files, "Suite files to run")->required();
  cmd->add_option("--case", flags->cases, "Run only the case of this name (repeatable)");
  cmd->add_option("--level", flags->level, "Runner log lines: info, debug or trace")
      ->check(CLI::IsMember({"info", "debug", "trace"}));
  cmd->add_option("--report", flags->report, "Write a JUnit XML report to this file");
  cmd->add_option("--report-json", flags->report_json, "Write a JSON report to this file");
  cmd->add_option("--jobs", flags->jobs, "Suite files run at once")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  cmd->callback([flags, exit_code] {
    static runner::SecretMasker masker;  // outlives every rendering thread
    render::SetSecretGetter(runner::EnvironmentSecretGetter(&masker));
    auto mask = [](std::string_view text) { return masker.Mask(text); };
    int status = 0;
    // Asked before the output goes through the masker's pipe.
    const bool terminal = ::isatty(1) == 1;
    {
      runner::MaskedOutput out(1, &masker), err(2, &masker);
      runner::RunOptions options;
      options.cases = flags->cases;
      options.level = flags->level;
      options.out = &util::StdoutWriter();
      options.jobs = flags->jobs;
      // On a terminal, a line that says which case is running; it is
      // cleared before anything else is written.
      std::optional<ProgressLine> progress;
      if (terminal) {
        progress.emplace(&util::StdoutWriter());
        options.out = &*progress;
        options.on_case_start = [&progress](const std::string& file, const std::string& name) {
          progress->Show(util::Sprintf("running %s (%s)", name, file));
        };
      }
      std::vector<runner::SuiteResult> results = runner::RunSuiteFiles(flags->files, options);
      if (progress) progress->Clear();

      int passed = 0, failed = 0;
      for (const runner::SuiteResult& r : results) {
        passed += r.passed();
        failed += r.failed();
        if (r.error) status = 1;
      }
      if (failed > 0) status = 1;
      (void)util::StdoutWriter().Write(util::Sprintf("%d passed, %d failed\n", passed, failed));

      auto write = [&status](const std::string& path, const std::string& text) {
        if (path.empty()) return;
        Status written = suite::WriteFileReplacing(path, text);
        if (!written.ok()) {
          (void)util::StderrWriter().Write(
              util::Sprintf("cannot write report %s: %v\n", path, written.error()));
          status = 1;
        }
      };
      write(flags->report, runner::JUnitReport(results, mask));
      write(flags->report_json, runner::JsonReport(results, mask));
    }
    render::SetSecretGetter(nullptr);
    *exit_code = status;
  });
}

}  // namespace vtr::suite_tool
