// vtr-suite validate [--strict] FILE|DIR...: checks suite files for what
// would fail when they are read or run, and warns of the known traps.
//
// Each problem is one line "FILE:LINE:COL: TEXT" (warnings "FILE:LINE:COL:
// warning[CODE]: TEXT", CODE one of kWarningCodes), the place being the key of the field concerned;
// a file without errors ends with "FILE: ok". A directory stands for its *.yaml files. The exit
// status is 1 when any file has an error, or a warning under --strict whose code no --allow names.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/file_io.h"
#include "testing/suite_codec.h"
#include "testing/suite_file.h"
#include "tools/suite/subcommands.h"
#include "tools/suite/suite_source.h"
#include "tools/suite/validate_checks.h"
#include "tools/suite/validate_positions.h"
#include "tools/suite/validate_schema.h"
#include "util/format.h"
#include "yaml/node.h"

namespace vtr::suite_tool {
namespace {

struct FileReport {
  std::string file;
  std::string suite_name;  // when the file reads as a suite
  Position name_at;
  std::vector<Finding> findings;

  bool has_error() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return !f.warning; });
  }
  size_t warnings() const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [](const Finding& f) { return f.warning; }));
  }
};

// The place of the second case holding a name already used.
Position DuplicateNamePlace(std::string_view data, const FieldPositions& where) {
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return {};
  suite::TestSuite suite = suite::DecodeSuite(*doc).value;
  for (size_t i = 0; i < suite.Items.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (suite.Items[j].Name == suite.Items[i].Name) {
        return where.Find({"items", std::to_string(i), "name"});
      }
    }
  }
  return {};
}

// The findings of a text the suite reader refused.
std::vector<Finding> ReadFailure(std::string_view data, const std::string& message,
                                 const FieldPositions& where) {
  static constexpr std::string_view kUnmarshal = "yaml: unmarshal errors:";
  if (message.starts_with(kUnmarshal)) {
    // One finding per "  line N: ..." entry, each keeping its text.
    std::vector<Finding> findings;
    std::istringstream lines(message.substr(kUnmarshal.size()));
    for (std::string line; std::getline(lines, line);) {
      size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      line = line.substr(start);
      Finding f;
      f.where.line = std::atoi(line.c_str() + (line.starts_with("line ") ? 5 : 0));
      f.text = line;
      findings.push_back(std::move(f));
    }
    return findings;
  }
  if (message.starts_with("yaml: ") && where.problem()) {
    // The reader's text names the line of the construct the problem is in;
    // the place is where it was found.
    return {{where.problem()->problem, false, message}};
  }
  if (message.starts_with("having duplicated name ")) {
    return {{DuplicateNamePlace(data, where), false, message}};
  }
  if (message.starts_with("[")) {
    std::vector<Finding> findings;
    for (SchemaFinding& f : SchemaFindings(data)) {
      findings.push_back({where.Find(f.path), false, std::move(f.text)});
    }
    if (!findings.empty()) return findings;
  }
  return {{{}, false, message}};
}

FileReport CheckFile(const std::string& file) {
  FileReport report;
  report.file = file;
  auto data = suite::ReadFile(file);
  if (!data.ok()) {
    report.findings.push_back({{}, false, data.error().message()});
    return report;
  }
  FieldPositions where = FieldPositions::Read(*data);
  auto suite = suite::Parse(*data);
  if (!suite.ok()) {
    report.findings = ReadFailure(*data, suite.error().message(), where);
    return report;
  }
  report.suite_name = suite->Name;
  report.name_at = where.Find({"name"});
  report.findings = CheckSuite(*suite, where, SuiteDirectory(file));
  return report;
}

// The files an argument stands for: a directory's *.yaml files in name
// order, or the argument itself.
std::vector<std::string> Expand(const std::string& argument, std::vector<FileReport>* failures) {
  std::error_code ec;
  if (!std::filesystem::is_directory(argument, ec)) return {argument};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(argument, ec)) {
    if (entry.path().extension() == ".yaml" && !entry.is_directory()) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  if (ec || files.empty()) {
    FileReport report;
    report.file = argument;
    report.findings.push_back(
        {{}, false, ec ? ec.message() : std::string("no suite files (*.yaml) in the directory")});
    failures->push_back(std::move(report));
  }
  return files;
}

// Suites of one name in several files: a store keeps one suite per name.
void WarnSharedNames(std::vector<FileReport>* reports) {
  std::map<std::string, std::string> first_file;
  for (FileReport& report : *reports) {
    if (report.suite_name.empty()) continue;
    auto [it, fresh] = first_file.emplace(report.suite_name, report.file);
    if (fresh) continue;
    report.findings.insert(
        report.findings.begin(),
        {report.name_at, true,
         util::Sprintf("name: suite name %q is used by %s too; a store keeps one suite per name",
                       report.suite_name, it->second),
         "shared-suite-name"});
  }
}

std::string Line(const std::string& file, const Finding& f) {
  std::string place = file;
  if (f.where.line > 0) place += ":" + std::to_string(f.where.line);
  if (f.where.column > 0) place += ":" + std::to_string(f.where.column);
  return place + ": " + (f.warning ? "warning[" + f.code + "]: " : "") + f.text + "\n";
}

}  // namespace

void RegisterValidate(CLI::App& app, int* exit_code) {
  struct Flags {
    std::vector<std::string> paths;
    bool strict = false;
    std::vector<std::string> allowed;
  };
  auto flags = std::make_shared<Flags>();
  CLI::App* cmd = app.add_subcommand(
      "validate",
      "Check suite files for what fails when they are read or run: YAML, the suite schema, "
      "templates, verify expressions and job items (each problem as FILE:LINE:COL), and warn of "
      "templates that send something other than what is written");
  cmd->add_option("files", flags->paths, "Suite files, or directories of *.yaml suite files")
      ->required();
  cmd->add_flag("--strict", flags->strict, "Fail (exit status 1) on warnings too");
  std::string codes;
  for (const char* code : kWarningCodes) codes += (codes.empty() ? "" : ", ") + std::string(code);
  cmd->add_option("--allow", flags->allowed,
                  "With --strict, a warning of this code does not fail (repeatable): " + codes)
      // The codes are listed in the description: the usage line stays short.
      ->check(CLI::IsMember(
                  std::vector<std::string>(std::begin(kWarningCodes), std::end(kWarningCodes)))
                  .description(""))
      ->type_name("CODE");
  cmd->callback([flags, exit_code] {
    std::vector<FileReport> reports;
    for (const std::string& path : flags->paths) {
      for (const std::string& file : Expand(path, &reports)) reports.push_back(CheckFile(file));
    }
    WarnSharedNames(&reports);
    bool failed = false;
    std::string out;
    for (const FileReport& report : reports) {
      for (const Finding& f : report.findings) out += Line(report.file, f);
      const size_t warnings = report.warnings();
      const bool refused =
          std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
            return f.warning && std::find(flags->allowed.begin(), flags->allowed.end(), f.code) ==
                                    flags->allowed.end();
          });
      if (report.has_error()) {
        failed = true;
      } else if (warnings == 0) {
        out += report.file + ": ok\n";
      } else {
        failed = failed || (flags->strict && refused);
        out += util::Sprintf("%s: ok, %d warning%s\n", report.file, warnings,
                             warnings == 1 ? "" : "s");
      }
    }
    int printed = PrintText(out.empty() ? std::string_view("\n") : std::string_view(out));
    *exit_code = failed || printed != 0 ? 1 : 0;
  });
}

}  // namespace vtr::suite_tool
