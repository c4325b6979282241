// Report files of a run: JUnit XML, the format CI systems show, and the same
// results as JSON.
//
// JUnit: <testsuites> with one <testsuite> per suite file (name, file,
// tests, failures, errors, time in seconds, timestamp) and one <testcase>
// per case run (name, classname the suite's name, time); a failed case has
// a <failure> with the error (its first line as the message) and the
// response body it read in <system-out>. A file that could not be run is a
// suite with errors="1" and one <testcase> holding an <error>.
//
// JSON:
//   {"passed": N, "failed": M, "suites": [{"file", "name", "kind",
//    "timestamp", "time", "passed", "failed", "error"?, "cases": [{"name",
//    "method", "api", "time", "ok", "error"?, "body"?}]}]}
// with "body" for failed cases only, as in the JUnit report.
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

namespace vtr::runner {

using TextMask = std::function<std::string(std::string_view)>;

std::string JUnitReport(const std::vector<SuiteResult>& results, const TextMask& mask);

std::string JsonReport(const std::vector<SuiteResult>& results, const TextMask& mask);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_SUITE_RUN_REPORTS_H_
