// The report files of `vtr-suite run`: JUnit XML (one file with a
// <testsuites> root, or one file per suite with a <testsuite> root), JSON
// and HTML (runner/suite_run/reports.h, html_report.h).
#ifndef VTR_TOOLS_SUITE_RUN_REPORTS_H_
#define VTR_TOOLS_SUITE_RUN_REPORTS_H_

#include <string>
#include <vector>

#include "runner/suite_run/reports.h"
#include "runner/suite_run/suite_run.h"

namespace CLI {
class App;
}

namespace vtr::suite_tool {

struct ReportFlags {
  std::string junit;                        // --report
  std::string junit_format = "testsuites";  // or "per-file"
  std::string json;                         // --report-json
  std::string html;                         // --report-html
};

void AddReportFlags(CLI::App* cmd, ReportFlags* flags);

// Writes every report asked for (each replaces its file in one step); a
// failure is reported on standard error. Answers whether all were written.
// With the "per-file" format, --report names a directory (made when
// missing) that receives TEST-<suite file>-<digest of its path>.xml for
// each suite file run; no file is written twice in one run.
bool WriteReports(const ReportFlags& flags,
                  const std::vector<runner::suite_run::SuiteResult>& results,
                  const runner::suite_run::TextMask& mask);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_RUN_REPORTS_H_
