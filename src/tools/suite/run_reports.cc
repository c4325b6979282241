#include "tools/suite/run_reports.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "runner/suite_run/html_report.h"
#include "testing/file_io.h"
#include "util/format.h"
#include "util/writer.h"

namespace vtr::suite_tool {
namespace {

// FNV-1a: a short, stable digest of a path.
uint32_t PathHash(std::string_view path) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// "TEST-suites_a.yaml-1a2b3c4d.xml" for "suites/a.yaml": a readable prefix
// and the digest of the path itself, so that paths the prefix maps alike
// ("a/x.yaml" and "a_x.yaml", "b c" and "b_c") get files of their own.
std::string PerFileName(const std::string& file) {
  std::string name = "TEST-";
  for (char c : file) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  while (name.starts_with("TEST-_") || name.starts_with("TEST-.")) name.erase(5, 1);
  return name + util::Sprintf("-%08x.xml", PathHash(file));
}

}  // namespace

void AddReportFlags(CLI::App* cmd, ReportFlags* flags) {
  cmd->add_option("--report", flags->junit,
                  "Write a JUnit XML report to this file (a directory with "
                  "--report-junit-format=per-file)");
  cmd->add_option("--report-junit-format", flags->junit_format,
                  "testsuites: one file, <testsuites> root; per-file: one file per suite file, "
                  "<testsuite> root")
      ->check(CLI::IsMember({"testsuites", "per-file"}))
      ->capture_default_str();
  cmd->add_option("--report-json", flags->json, "Write a JSON report to this file");
  cmd->add_option("--report-html", flags->html,
                  "Write a self-contained HTML report (summary, timeline, failures first) to "
                  "this file");
}

bool WriteReports(const ReportFlags& flags,
                  const std::vector<runner::suite_run::SuiteResult>& results,
                  const runner::suite_run::TextMask& mask) {
  bool all = true;
  auto fail = [&all](const std::string& path, const std::string& why) {
    // A standard error that cannot be written leaves only the exit status to tell.
    (void)util::StderrWriter().Write(util::Sprintf("cannot write report %s: %s\n", path, why));
    all = false;
  };
  auto write = [&](const std::string& path, const std::string& text) {
    Status written = suite::WriteFileReplacing(path, text);
    if (!written.ok()) fail(path, written.error().message());
  };
  if (!flags.junit.empty() && flags.junit_format == "per-file") {
    std::error_code ec;
    std::filesystem::create_directories(flags.junit, ec);
    if (ec) {
      fail(flags.junit, ec.message());
    } else {
      // A file given twice runs twice: each run gets a report of its own.
      std::set<std::string> written;
      for (const runner::suite_run::SuiteResult& s : results) {
        std::string name = PerFileName(s.file);
        for (int n = 2; !written.insert(name).second; ++n) {
          name = PerFileName(s.file);
          name.insert(name.size() - 4, util::Sprintf("-%d", n));
        }
        write(flags.junit + "/" + name, runner::suite_run::JUnitSuiteReport(s, mask));
      }
    }
  } else if (!flags.junit.empty()) {
    write(flags.junit, runner::suite_run::JUnitReport(results, mask));
  }
  if (!flags.json.empty()) write(flags.json, runner::suite_run::JsonReport(results, mask));
  if (!flags.html.empty()) write(flags.html, runner::suite_run::HtmlReport(results, mask));
  return all;
}

}  // namespace vtr::suite_tool
