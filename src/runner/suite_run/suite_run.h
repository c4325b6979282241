// Running suite files from the command line: each file's cases in order on
// one runner, several files in parallel, the results for reports.
//
//   std::vector<LoadedSuite> suites = LoadSuiteFiles({"a.yaml", "b.yaml"}, 4);
//   if (Status names = CheckCaseFilter(suites, options.cases); !names.ok()) ...
//   RunOptions options;
//   options.out = &util::StdoutWriter();
//   std::vector<SuiteResult> results = RunSuites(suites, options);
//
// One suite file:
//   1. read it and check it as suite::Parse does (LoadSuiteFiles); a large
//      suite is held as its text, each case decoded when its turn comes
//      (suite_cases.h);
//   2. render the suite with a fresh data map (parameters under "param");
//      `variables` then add to or replace parameters (those are not
//      rendered: their values are used as given);
//   3. the runner of the suite's kind (SuiteKind), configured with the
//      suite, its Spec.Secure, the output, the log level, a reporter, a
//      command facility bound to the run's context and a CaseWatch;
//   4. each case in suite order that `cases` names (all without names):
//      its address joined to the suite's with RenderAPI, run with the data
//      map and the suite file's directory under "parentDir", within
//      `timeout`, tried again up to `retries` times after a failure; then
//      one line "NAME (DURATION): ok" or "NAME (DURATION): ERROR" and, for a
//      failure, the block of FailureBlock;
//   5. a case's output (its parsed response body) joins the data map under
//      the case's name, so later cases read it in their templates as
//      {{.login.token}} or {{(index . "get user").id}} (not for a case named
//      "param", which would hide the parameters). The map holds each output
//      once, and only while a later case reads it (case_references.h tells
//      which); nothing earlier is copied for a later case.
//   Before a case is sent, the earlier cases it reads must have passed: a
//   case that reads one that failed, could not run or was not run is
//   skipped ("skipped: uses case X, which failed"); one that reads a name
//   that is no earlier case of the suite fails as a case that could not run,
//   naming the cases it may have meant. Nothing is sent for either.
// A file that cannot be read or checked gives a result with a load error;
// one that cannot be rendered or has no runner for its kind, a run error;
// either has no cases and prints "FILE: ERROR".
//
// Stopping: when `context` ends (an interrupt) the case running fails
// as not run and every later case is not run; with `bail`, the first case
// that fails or cannot run stops the run the same way (after that case).
//
// Thread safety: RunSuites runs up to `jobs` suites at once, each on a
// thread and runner of its own; the output of a suite is written as one
// block when it ends (with jobs > 1) or as it comes (with 1).
#ifndef VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_
#define VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "render/render.h"
#include "runner/reporter.h"
#include "runner/suite_run/case_watch.h"
#include "runner/suite_run/secret_store.h"
#include "runner/suite_run/suite_cases.h"
#include "testing/model.h"
#include "util/context.h"
#include "util/writer.h"

namespace vtr::runner::suite_run {

// Options of a run:
//
//   field           default  meaning
//   cases           {}       names of the cases to run; empty: every case
//   level           ""       runner log lines: "info", "debug", "trace"; "": none
//   out             null     case lines and log lines; REQUIRED
//   context         null     ends the run (an interrupt); null: never
//   jobs            1        suites run at once
//   verbose         false    print every request and answer in full
//   variables       {}       a JSON object: parameters to add or replace
//   secrets         null     checked before each request goes out
//   render          {}       the environment of every template and job
//                            (render::Options: secret getter, random source)
//   timeout         0        time limit of one attempt of a case; 0: none
//   retries         0        further attempts of a case that failed
//   retry_interval  0        the wait before each further attempt
//   bail            false    stop after the first case that did not pass
//   max_body        64 MiB   the largest answer body read (0: no limit);
//                            a larger one fails its case
//   allow_unchecked_body  false  a case whose body checks cannot run (a
//                            content type that is not read) passes with a
//                            note instead of failing
//   colour          false    case lines in colour (green ok, red failure)
//   on_case_start   empty    called before each case runs, on its suite's
//                            thread (for a progress line)
//   locate          empty    where a field of a suite file is written, as
//                            "FILE:LINE" ("" when unknown): for the check
//                            a failure names; called from any suite thread
struct RunOptions {
  std::vector<std::string> cases;
  std::string level;
  util::Writer* out = nullptr;
  util::ContextPtr context;
  int jobs = 1;
  bool verbose = false;
  nlohmann::json variables = nlohmann::json::object();
  SecretStore* secrets = nullptr;
  render::Options render;
  Duration timeout{0};
  int retries = 0;
  Duration retry_interval{0};
  bool bail = false;
  bool allow_unchecked_body = false;
  size_t max_body = size_t{64} << 20;
  bool colour = false;
  std::function<void(const std::string& file, const std::string& case_name)> on_case_start;
  std::function<std::string(const std::string& file, const std::vector<std::string>& path)> locate;
};

enum class CaseOutcome {
  kPassed,
  kFailed,   // a check failed
  kError,    // the case could not run: connection, time limit, rendering, secrets
  kNotRun,   // interrupted, or stopped by bail
  kSkipped,  // it uses an earlier case that did not pass
};

// Whether the case was never sent: not run or skipped.
inline bool NeverSent(CaseOutcome outcome) {
  return outcome == CaseOutcome::kNotRun || outcome == CaseOutcome::kSkipped;
}

// "passed", "failed", "error", "not run", "skipped".
const char* OutcomeName(CaseOutcome outcome);

// What a case that did not pass, or passed with a note or on a later
// attempt, has more to show.
struct CaseDetails {
  std::vector<std::string> notes;           // "body checks skipped: content type X" (allowed)
  std::vector<std::string> values;          // "data.count = 3" of a false verify expression
  std::vector<std::string> earlier_errors;  // the errors of attempts before the last
  // Of the last attempt, for a case that did not pass (null otherwise);
  // copies share it.
  std::shared_ptr<const ExchangeDetail> exchange;
  std::string check_at;  // "FILE:LINE (expect.verify.0)" of the failed check
  std::string body;      // the response body shown for a failure (bounded)
};

struct CaseResult {
  std::string name;
  std::string method;  // as the runner recorded it ("gRPC" for gRPC cases)
  std::string api;
  TimePoint started;
  Duration duration{0};  // of every attempt, waits included
  CaseOutcome outcome = CaseOutcome::kPassed;
  int attempts = 1;
  std::optional<std::string> error;  // failed, error and not run

  // The details, empty ones when none were set. They are held out of line,
  // so that a plain pass costs a run little to remember: a run holds the
  // result of every case of a large suite.
  const CaseDetails& details() const;
  CaseDetails& mutable_details();  // made on first use

 private:
  // Copies of a result copy its details.
  class Held {
   public:
    Held() = default;
    Held(const Held& other);
    Held& operator=(const Held& other);
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) noexcept = default;

    std::unique_ptr<CaseDetails> details;
  };
  Held held_;
};

struct SuiteResult {
  std::string file;
  std::string name;
  std::string kind;
  TimePoint started;
  Duration duration{0};
  std::optional<std::string> error;  // the suite could not be run
  bool load_error = false;           // ... because it cannot be read or parsed
  std::vector<CaseResult> cases;

  int Count(CaseOutcome outcome) const;
  int passed() const { return Count(CaseOutcome::kPassed); }
  int failed() const { return Count(CaseOutcome::kFailed); }
};

// A suite file read and checked, or why it could not be.
struct LoadedSuite {
  std::string file;
  std::optional<SuiteCases> cases;
  std::string error;  // when there are no cases
};

// Reads and checks every file, `jobs` at once; in the order of `files`.
std::vector<LoadedSuite> LoadSuiteFiles(const std::vector<std::string>& files, int jobs);

// Fails, naming them, when one of `names` is the name of no case in any of
// the suites; the message also gives the errors of files that could not be
// read.
Status CheckCaseFilter(const std::vector<LoadedSuite>& suites,
                       const std::vector<std::string>& names);

// Runs every loaded suite (options.jobs at once); the results in order.
// The suites are used up as they run, so that a run holds one copy of each.
std::vector<SuiteResult> RunSuites(std::vector<LoadedSuite> suites, const RunOptions& options);

// LoadSuiteFiles, then RunSuites.
std::vector<SuiteResult> RunSuiteFiles(const std::vector<std::string>& files,
                                       const RunOptions& options);

// The runner kind of a suite: Spec.Kind when a runner is registered for it;
// otherwise "grpc" when Spec.RPC is set, else "http".
std::string SuiteKind(const suite::TestSuite& suite);

// "1.5ms", "2.25s": a duration for case lines.
std::string FormatDuration(Duration duration);

// The lines shown under a case that did not pass, each indented by two
// blanks: the request as sent (method, address, fields, the first
// kRequestBodyBytes of its body), the answer's status, fields and body (its
// first kFailureBodyBytes), the error ("failed: ...") with the values a
// false verify expression looked at, the place of the failed check
// ("check: FILE:LINE ..."), the earlier attempts. The text is as received:
// the console passes it through ConsoleSafe, reports escape it their way.
// Empty for a case that passed.
std::string FailureBlock(const CaseResult& result);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_SUITE_RUN_H_
