// Report files of a run: JUnit XML, the format CI systems show, the same
// results as JSON, and the counts of the summary line.
//
// JUnit (JUnitReport): <testsuites> with one <testsuite> per suite file
// (name, file, tests, failures, errors, skipped, time in seconds,
// timestamp) and one <testcase> per case (name, classname the suite's
// name, time). A case that failed a check has a <failure>, one that could
// not run an <error>, one not run a <skipped> (each with the error's first
// line as the message and the error, with the values a false verify
// expression looked at, as text); <system-out> holds the failure block of
// FailureBlock (request, response, body excerpt, earlier attempts) and the
// notes of skipped checks. A file that could not be run is a suite with
// errors="1" and one <testcase> holding an <error>. JUnitSuiteReport is one
// suite as a document of its own with <testsuite> as the root, for readers
// that take one file per suite.
//
// JSON (JsonReport):
//   {"passed", "failed", "errors", "notRun", "suites": [{"file", "name",
//    "kind", "timestamp", "time", "passed", "failed", "errors", "notRun",
//    "error"?, "cases": [{"name", "method", "api", "time", "ok", "outcome",
//    "attempts", "error"?, "notes"?, "values"?, "earlierErrors"?,
//    "request"?: {"method", "url", "headers": [[name, value]...], "body"},
//    "check"?: "FILE:LINE (FIELD)", "response"?: {"status", "headers":
//    [[name, value]...]}, "body"?}]}]}
// with the details for cases that did not pass only.
//
// Every text goes through `mask` first, so no secret reaches a report.
// Text that is not valid UTF-8, and characters XML cannot hold, become
// U+FFFD.
#ifndef VTR_RUNNER_SUITE_RUN_REPORTS_H_
#define VTR_RUNNER_SUITE_RUN_REPORTS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/suite_run/suite_run.h"

namespace vtr::runner::suite_run {

using TextMask = std::function<std::string(std::string_view)>;

// What the summary line counts: cases by outcome; `errors` also counts
// files that could not be run.
struct RunCounts {
  int passed = 0;
  int failed = 0;
  int errors = 0;
  int not_run = 0;
  int skipped = 0;
  int load_errors = 0;  // files that could not be read or parsed (in `errors`)
};
RunCounts CountResults(const std::vector<SuiteResult>& results);

// "N passed, M failed, K errors", then ", J not run" when some were not and
// ", S skipped" when some were skipped.
std::string SummaryLine(const RunCounts& counts);

std::string JUnitReport(const std::vector<SuiteResult>& results, const TextMask& mask);

std::string JUnitSuiteReport(const SuiteResult& result, const TextMask& mask);

std::string JsonReport(const std::vector<SuiteResult>& results, const TextMask& mask);

// The text of a case's failure, error or skip element: the error, then the
// values a false verify expression looked at, one a line.
std::string CaseErrorText(const CaseResult& result);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_REPORTS_H_
