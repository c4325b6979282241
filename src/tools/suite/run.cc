// vtr-suite run FILE|DIR... [options]
//
// Runs the cases of suite files against their APIs (see
// runner/suite_run/suite_run.h): one line per case with its name, duration
// and error or "ok" (a block with the request, the answer and the failed
// check under a failure), then "N passed, M failed, K errors". The exit
// status is told in kExitCodes.
//
// Templates may call secretValue "NAME": the value comes from --secret,
// --secret-file or the environment variable VTR_SECRET_NAME and is shown as
// *** in all the tool prints and reports.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "golang/duration.h"
#include "render/render.h"
#include "runner/suite_run/masked_output.h"
#include "runner/suite_run/paint.h"
#include "runner/suite_run/reports.h"
#include "runner/suite_run/secret_masker.h"
#include "runner/suite_run/secret_store.h"
#include "runner/suite_run/suite_run.h"
#include "runner/suite_run/variables.h"
#include "testing/file_io.h"
#include "tools/suite/run_files.h"
#include "tools/suite/run_reports.h"
#include "tools/suite/run_signals.h"
#include "tools/suite/secret_flags.h"
#include "tools/suite/subcommands.h"
#include "tools/suite/terminal.h"
#include "tools/suite/validate_positions.h"
#include "util/byte_size.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::suite_tool {

namespace {

constexpr const char* kExitCodes = R"(Exit status:
  0  every case passed
  1  a check failed
  2  wrong usage, a file that cannot be read or parsed, or a report that
     cannot be written
  3  a case could not run (connection, time limit, rendering, missing secret)
  when several apply, 2 wins over 3 and 3 over 1;
  130 / 143  stopped by SIGINT / SIGTERM (the reports hold what finished))";

constexpr int kUsage = 2;

using runner::Duration;

struct RunFlags {
  std::vector<std::string> files;
  std::vector<std::string> cases;
  std::string level;
  bool verbose = false;
  std::vector<std::string> vars;
  std::vector<std::string> var_files;
  SecretFlags secrets;
  std::string timeout = "60s";
  int retry = 0;
  std::string retry_interval = "1s";
  bool bail = false;
  bool allow_unchecked_body = false;
  std::string max_body = "64MiB";
  int jobs = 1;
  ReportFlags reports;
};

// The last line of a terminal, rewritten in place; every other write first
// clears it.
class ProgressLine : public util::Writer {
 public:
  explicit ProgressLine(util::Writer* out) : out_(out) {}

  void Show(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)out_->Write("\r\033[K" + text);  // progress only: a lost line is harmless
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
    if (shown_) (void)out_->Write("\r\033[K");  // as above
    shown_ = false;
  }

  std::mutex mutex_;
  util::Writer* out_;
  bool shown_ = false;
};

// Where fields of suite files are written, for the failures that name the
// check: each file read once, when a failure first asks.
class FieldLocator {
 public:
  std::string Locate(const std::string& file, const std::vector<std::string>& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end()) {
      Result<std::string> text = suite::ReadFile(file);
      it = files_.emplace(file, FieldPositions::Read(text.ok() ? *text : "")).first;
    }
    Position at = it->second.Find(path);
    if (at.line == 0) return "";
    return util::Sprintf("%s:%d", file, at.line);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FieldPositions> files_;
};

Result<Duration> ParseLimit(const std::string& flag, const std::string& text) {
  Result<std::chrono::nanoseconds> d = golang::ParseDuration(text);
  if (!d.ok() || d->count() < 0) {
    return Error(util::Sprintf("%s: %q is not a duration such as 30s, 1m30s or 0", flag, text));
  }
  return *d;
}

// The template variables of --var-file (in order) and --var (which win).
Result<nlohmann::json> Variables(const RunFlags& flags) {
  nlohmann::json vars = nlohmann::json::object();
  for (const std::string& file : flags.var_files) {
    Result<nlohmann::json> values = runner::suite_run::ReadValueFile(file);
    if (!values.ok()) return values.error();
    vars.update(*values);
  }
  for (const std::string& assignment : flags.vars) {
    auto pair = runner::suite_run::ParseAssignment(assignment, "--var");
    if (!pair.ok()) return pair.error();
    vars[pair->first] = pair->second;
  }
  return vars;
}

// The run's options from the flags; a usage error when one is wrong.
Status Configure(const RunFlags& flags, runner::suite_run::SecretStore* secrets,
                 runner::suite_run::RunOptions* options) {
  Result<Duration> timeout = ParseLimit("--timeout", flags.timeout);
  if (!timeout.ok()) return timeout.error();
  Result<Duration> interval = ParseLimit("--retry-interval", flags.retry_interval);
  if (!interval.ok()) return interval.error();
  Result<nlohmann::json> vars = Variables(flags);
  if (!vars.ok()) return vars.error();
  Status loaded = LoadSecrets(flags.secrets, secrets);
  if (!loaded.ok()) return loaded;
  options->cases = flags.cases;
  options->level = flags.level;
  options->jobs = flags.jobs;
  options->verbose = flags.verbose;
  options->variables = std::move(*vars);
  options->secrets = secrets;
  options->timeout = *timeout;
  options->retries = flags.retry;
  options->retry_interval = *interval;
  options->bail = flags.bail;
  options->allow_unchecked_body = flags.allow_unchecked_body;
  Result<size_t> max_body = util::ParseByteSize(flags.max_body);
  if (!max_body.ok()) return Error("--max-body: " + max_body.error().message());
  options->max_body = *max_body;
  return Ok();
}

int ExitStatus(const runner::suite_run::RunCounts& counts, bool reports_written, int signal) {
  if (signal != 0) return 128 + signal;
  if (counts.load_errors > 0 || !reports_written) return kUsage;
  if (counts.errors > 0) return 3;
  if (counts.failed > 0) return 1;
  return 0;
}

int Run(const RunFlags& flags) {
  // Asked before the output may go through the masker's pipe.
  const bool terminal = ::isatty(1) == 1;
  const bool colour = ColourWanted(1);
  runner::suite_run::SecretMasker masker;
  // Standard output and error go through the masker once there is a secret
  // to mask, and only then: without secrets nothing is relayed.
  std::optional<runner::suite_run::MaskedOutput> masked_out, masked_err;
  masker.OnFirstValue([&] {
    masked_out.emplace(1, &masker);
    masked_err.emplace(2, &masker);
  });
  runner::suite_run::SecretStore secrets(&masker);
  auto usage = [&masker](const Error& error) {
    // The exit status says it too, should standard error be gone.
    (void)util::StderrWriter().Write("Error: " + masker.Mask(error.message()) + "\n");
    return kUsage;
  };
  runner::suite_run::RunOptions options;
  if (Status configured = Configure(flags, &secrets, &options); !configured.ok()) {
    return usage(configured.error());
  }
  Result<std::vector<std::string>> files = ExpandSuiteArguments(flags.files);
  if (!files.ok()) return usage(files.error());
  std::vector<runner::suite_run::LoadedSuite> suites =
      runner::suite_run::LoadSuiteFiles(*files, flags.jobs);
  if (Status names = runner::suite_run::CheckCaseFilter(suites, flags.cases); !names.ok()) {
    return usage(names.error());
  }

  options.render.secrets = secrets.Getter();
  FieldLocator locator;
  options.locate = [&locator](const std::string& file, const std::vector<std::string>& path) {
    return locator.Locate(file, path);
  };
  util::ContextPtr run_context = util::Context::WithCancel(util::Context::Background());
  int status = 0;
  {
    StopOnSignals stop(run_context);
    options.out = &util::StdoutWriter();
    options.context = run_context;
    options.colour = colour;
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
    std::vector<runner::suite_run::SuiteResult> results =
        runner::suite_run::RunSuites(std::move(suites), options);
    if (progress) progress->Clear();

    runner::suite_run::RunCounts counts = runner::suite_run::CountResults(results);
    std::string summary = runner::suite_run::SummaryLine(counts);
    bool all_passed = counts.failed == 0 && counts.errors == 0 && counts.not_run == 0;
    summary = runner::suite_run::Paint(
        summary, all_passed ? runner::suite_run::Colour::kGreen : runner::suite_run::Colour::kRed,
        colour);
    if (stop.signal() != 0) {
      summary += util::Sprintf(" (stopped by signal %d)", stop.signal());
    }
    (void)util::StdoutWriter().Write(summary + "\n");  // the exit status and reports carry it too
    auto mask = [&masker](std::string_view text) { return masker.Mask(text); };
    bool written = WriteReports(flags.reports, results, mask);
    status = ExitStatus(counts, written, stop.signal());
  }
  masked_err.reset();
  masked_out.reset();
  return status;
}

}  // namespace

void RegisterRun(CLI::App& app, int* exit_code) {
  auto flags = std::make_shared<RunFlags>();
  CLI::App* cmd = app.add_subcommand("run", "Run the cases of suite files against their APIs");
  cmd->footer(kExitCodes);
  cmd->add_option("files", flags->files,
                  "Suite files, or directories of them (every *.yaml and *.yml below)")
      ->required();
  cmd->add_option("--case", flags->cases, "Run only the case of this name (repeatable)");
  cmd->add_option("--level", flags->level, "Runner log lines: info, debug or trace")
      ->check(CLI::IsMember({"info", "debug", "trace"}));
  cmd->add_flag("-v,--verbose", flags->verbose,
                "Print every request and answer in full (secrets masked)");
  cmd->add_option("--var", flags->vars,
                  "A template parameter, NAME=VALUE, added to or replacing the suite's param "
                  "(repeatable)");
  cmd->add_option("--var-file", flags->var_files,
                  "Parameters from a file: YAML, JSON or .env lines NAME=VALUE (repeatable)");
  AddSecretFlags(cmd, &flags->secrets);
  cmd->add_option("--timeout", flags->timeout,
                  "Time limit of each case: connect, request, answer, gRPC streams; 0: none")
      ->capture_default_str();
  cmd->add_option("--retry", flags->retry,
                  "Run a case that failed or could not run up to N more times")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  cmd->add_option("--retry-interval", flags->retry_interval, "The wait before each retry")
      ->capture_default_str();
  cmd->add_flag("--bail", flags->bail,
                "Stop at the first case that does not pass (the rest is reported as not run)");
  cmd->add_flag("--allow-unchecked-body", flags->allow_unchecked_body,
                "Let a case pass whose body checks cannot run because the answer's content type "
                "is not read (text/html, ...); by default such a case fails");
  cmd->add_option("--max-body", flags->max_body,
                  "The largest answer body read, as 64MiB, 512KiB or bytes (0: no limit); a case "
                  "whose answer is larger fails")
      ->capture_default_str();
  cmd->add_option("--jobs", flags->jobs, "Suite files run at once")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  AddReportFlags(cmd, &flags->reports);
  cmd->callback([flags, exit_code] { *exit_code = Run(*flags); });
}

}  // namespace vtr::suite_tool
