// Running suite files from the command line: each file's cases in order on
// one runner, several files in parallel, the results for reports.
//
//   RunOptions options;
//   options.out = &util::StdoutWriter();
//   std::vector<SuiteResult> results = RunSuiteFiles({"a.yaml", "b.yaml"}, options);
//
// One suite file:
//   1. read it and check it with suite::Parse;
//   2. render the suite with a fresh data map (parameters under "param");
//   3. the runner of the suite's kind (SuiteKind), configured with the
//      suite, its Spec.Secure, the output, the log level, a reporter and a
//      command facility bound to the run's context;
//   4. each case in suite order that --case names (all without names):
//      its address joined to the suite's with RenderAPI, run with the data
//      map and the suite file's directory under "parentDir"; then one line
//      "NAME (DURATION): ok" or "NAME (DURATION): ERROR";
//   5. a case's output (its parsed response body) joins the data map under
//      the case's name, so later cases read it in their templates as
//      {{.login.token}} or {{(index . "get user").id}} (not for a case named
//      "param", which would hide the parameters).
// A file that cannot be read, checked, rendered or run (no runner for its
// kind) gives a result with `error` and no cases, and the line
// "FILE: ERROR".
//
// Thread safety: RunSuiteFiles runs up to `jobs` suites at once, each on a
// thread and runner of its own; the output of a suite is written as one
// block when it ends (with jobs > 1) or as it comes (with 1).
#ifndef VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_
#define VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/reporter.h"
#include "testing/model.h"
#include "util/context.h"
#include "util/writer.h"

namespace vtr::runner {

struct RunOptions {
  std::vector<std::string> cases;  // names to run; empty: every case
  std::string level;               // "info", "debug", "trace"; empty: no log lines
  util::Writer* out = nullptr;     // case lines and log lines; REQUIRED
  util::ContextPtr context;        // none: never cancelled
  int jobs = 1;                    // suites run at once
  // Called before each case runs, from the thread running its suite (for a
  // progress line); may be empty.
  std::function<void(const std::string& file, const std::string& case_name)> on_case_start;
};

struct CaseResult {
  std::string name;
  std::string method;  // as the record gave it, when there was one
  std::string api;
  Duration duration{0};
  std::optional<std::string> error;
  std::string body;  // the response body the runner read
};

struct SuiteResult {
  std::string file;
  std::string name;
  std::string kind;
  TimePoint started;
  Duration duration{0};
  std::optional<std::string> error;  // the suite could not be run
  std::vector<CaseResult> cases;

  int passed() const;
  int failed() const;
};

// The runner kind of a suite: Spec.Kind when a runner is registered for it;
// otherwise "grpc" when Spec.RPC is set, else "http".
std::string SuiteKind(const suite::TestSuite& suite);

// "1.5ms", "2.25s": a duration for case lines.
std::string FormatDuration(Duration duration);

SuiteResult RunSuiteFile(const std::string& file, const RunOptions& options);

// Runs every file (options.jobs at once); the results in the order of
// `files`.
std::vector<SuiteResult> RunSuiteFiles(const std::vector<std::string>& files,
                                       const RunOptions& options);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_
