#include "runner/suite_run/suite_run.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "execer/execer.h"
#include "render/render.h"
#include "runner/runner.h"
#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "util/format.h"

namespace vtr::runner {
namespace {

std::string Directory(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

void Print(util::Writer* out, const std::string& text) { (void)out->Write(text); }

// Runs the cases of a loaded suite.
void RunCases(suite::TestSuite& suite, nlohmann::json& data, const std::string& file,
              const RunOptions& options, util::Writer* out, SuiteResult* result) {
  const RunnerCreator* creator = LookupRunner(result->kind);
  if (creator == nullptr) {
    result->error = util::Sprintf("no runner for kind %q", result->kind);
    return;
  }
  std::unique_ptr<TestCaseRunner> runner = (*creator)(suite);
  util::ContextPtr base = options.context ? options.context : util::Context::Background();
  auto reporter = std::make_shared<MemoryTestReporter>();
  runner->WithSuite(suite);
  runner->WithSecure(suite.Spec.Secure);
  runner->WithOutputWriter(out);
  runner->WithWriteLevel(options.level);
  runner->WithTestReporter(reporter);
  runner->WithExecer(execer::NewDefaultExecer(base));
  util::ContextPtr context = WithContextValue(base, ParentDir(), Directory(file));

  for (const suite::TestCase& item : suite.Items) {
    if (!item.InScope(options.cases)) continue;
    suite::TestCase test_case = item;
    render::RenderAPI(&test_case.Request, suite.API);
    size_t records = reporter->GetAllRecords().size();
    if (options.on_case_start) options.on_case_start(file, test_case.Name);
    auto start = std::chrono::steady_clock::now();
    nlohmann::json output;
    Status status = runner->RunTestCase(test_case, data, context, &output);
    CaseResult c;
    c.name = test_case.Name;
    c.duration = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    c.method = test_case.Request.Method;
    c.api = test_case.Request.API;
    if (!status.ok()) c.error = status.error().message();
    std::vector<ReportRecord> all = reporter->GetAllRecords();
    if (all.size() > records) c.body = all.back().Body;
    Print(out, util::Sprintf("%s (%s): %s\n", c.name, FormatDuration(c.duration),
                             c.error ? *c.error : std::string("ok")));
    if (!output.is_null() && test_case.Name != "param") data[test_case.Name] = std::move(output);
    result->cases.push_back(std::move(c));
  }
}

}  // namespace

int SuiteResult::passed() const {
  int n = 0;
  for (const CaseResult& c : cases) n += c.error ? 0 : 1;
  return n;
}

int SuiteResult::failed() const { return static_cast<int>(cases.size()) - passed(); }

std::string SuiteKind(const suite::TestSuite& suite) {
  if (!suite.Spec.Kind.empty() && LookupRunner(suite.Spec.Kind) != nullptr) return suite.Spec.Kind;
  return suite.Spec.RPC ? "grpc" : "http";
}

std::string FormatDuration(Duration duration) {
  double ms = std::chrono::duration<double, std::milli>(duration).count();
  if (ms < 1000) return util::Sprintf("%.1fms", ms);
  return util::Sprintf("%.2fs", ms / 1000);
}

SuiteResult RunSuiteFile(const std::string& file, const RunOptions& options) {
  SuiteResult result;
  result.file = file;
  result.started = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  util::Writer* out = options.out;

  Result<std::string> text = suite::ReadFile(file);
  Result<suite::TestSuite> parsed = text.ok() ? suite::Parse(*text) : Result<suite::TestSuite>(text.error());
  if (!parsed.ok()) {
    result.error = parsed.error().message();
  } else {
    suite::TestSuite& suite = *parsed;
    result.name = suite.Name;
    nlohmann::json data = nlohmann::json::object();
    Status rendered = render::Render(&suite, &data);
    if (!rendered.ok()) {
      result.error = rendered.error().message();
    } else {
      result.kind = SuiteKind(suite);
      RunCases(suite, data, file, options, out, &result);
    }
  }
  if (result.error) Print(out, util::Sprintf("%s: %s\n", file, *result.error));
  result.duration = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  return result;
}

std::vector<SuiteResult> RunSuiteFiles(const std::vector<std::string>& files,
                                       const RunOptions& options) {
  std::vector<SuiteResult> results(files.size());
  const bool several = files.size() > 1;
  const size_t jobs = std::max<size_t>(1, std::min<size_t>(options.jobs, files.size()));
  std::mutex out_mutex;
  std::atomic<size_t> next{0};

  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      if (jobs == 1) {
        if (several) Print(options.out, "=== " + files[i] + "\n");
        results[i] = RunSuiteFile(files[i], options);
        continue;
      }
      // The block of one suite goes out in one piece.
      util::StringWriter block;
      RunOptions own = options;
      own.out = &block;
      results[i] = RunSuiteFile(files[i], own);
      std::lock_guard<std::mutex> lock(out_mutex);
      Print(options.out, "=== " + files[i] + "\n" + block.contents());
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace vtr::runner
