// The HTML report of a run: one self-contained page (inline style and
// script, nothing fetched) with the summary counts, a filter box, and one
// row per case, those that did not pass first, each with a bar that shows
// when it ran and how long on the run's timeline and, for a failure, its
// details (the failure block of FailureBlock). Files that could not be
// run come first of all. A filter may come in the address:
// report.html#login shows the rows whose text holds "login".
//
// Every text goes through `mask` and is escaped for HTML.
#ifndef VTR_RUNNER_SUITE_RUN_HTML_REPORT_H_
#define VTR_RUNNER_SUITE_RUN_HTML_REPORT_H_

#include <string>
#include <vector>

#include "runner/suite_run/reports.h"
#include "runner/suite_run/suite_run.h"

namespace vtr::runner::suite_run {

std::string HtmlReport(const std::vector<SuiteResult>& results, const TextMask& mask);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_HTML_REPORT_H_
