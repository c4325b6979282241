/*
 * Loads suite files, runs their cases and returns one result per file, in the order given.
 * LoadSuiteFiles reads and checks the files, then RunSuites hands each suite to a worker thread:
 * RunLoaded renders the suite into a data map of its own, RunCases walks the cases in order, and
 * Attempt sends one case once and judges it. Suites have in common only the options and what these
 * point to, the StopSignal, through which a bail in one reaches the others, and the output. Within
 * a suite, the data map and the list of outcomes carry what earlier cases left for later ones, so
 * its cases must run in order on one thread.
 */
#include "runner/suite_run/suite_run.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "execer/execer.h"
#include "golang/duration.h"
#include "render/render.h"
#include "runner/runner.h"
#include "runner/suite_run/case_references.h"
#include "runner/suite_run/console_text.h"
#include "runner/suite_run/paint.h"
#include "runner/verify/explain.h"
#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "util/format.h"
#include "util/parallel.h"

namespace vtr::runner::suite_run {
namespace {

// The directory part of a path: "a.yaml" gives ".", "/a.yaml" gives "/", "x/y/a.yaml" gives "x/y".
std::string Directory(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  // The general case below would give an empty string here, not the root.
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// The run's report to the person watching; a writer that fails leaves the
// run's result and exit status to tell.
void Print(util::Writer* out, const std::string& text) { (void)out->Write(text); }

// Keeps the record of the case that ran last, and nothing of those before.
class LastRecordReporter : public TestReporter {
 public:
  Result<ReportResultSlice> ExportAllReportResults() override { return ReportResultSlice(); }
  std::vector<ReportRecord> GetAllRecords() override {
    if (!last_) return {};
    return {*last_};
  }
  std::vector<ResourceUsage> GetResourceUsage() override { return {}; }
  // A later record replaces the one before, so a case that records more than once leaves its last.
  void PutRecord(const ReportRecord& record) override { last_ = record; }

  // Hands the record over and empties the slot. Moving from an optional leaves it engaged, so
  // without the reset a case that records nothing would seem to have a record, left over from the
  // case before.
  std::optional<ReportRecord> Take() {
    std::optional<ReportRecord> record = std::move(last_);
    last_.reset();
    return record;
  }

 private:
  std::optional<ReportRecord> last_;
};

// Why a run stops early; shared by the suites of one run.
struct StopSignal {
  // Atomic because suite threads set and read it without a lock. It is set to true at most and not
  // cleared within a run.
  std::atomic<bool> bailed{false};
};

// Empty when a case may still run. An interrupt is named before a bail when both hold.
std::string NotRunReason(const util::ContextPtr& base, const StopSignal& stop) {
  if (base->Done()) return "not run: the run was interrupted";
  if (stop.bailed) return "not run: an earlier case did not pass (--bail)";
  return "";
}

// The time limit's own words instead of "context deadline exceeded".
std::string TimedOut(const std::string& error, Duration timeout) {
  return util::Sprintf("time limit of %s exceeded (--timeout): %s",
                       golang::FormatDuration(timeout.count()), error);
}

// What RunCases needs besides the cases. It holds references and a bare pointer, so it must not
// outlive the RunLoaded call that builds it.
struct SuiteRun {
  const RunOptions& options;
  const std::string& file;
  StopSignal& stop;
  util::Writer* out;
};

// Where a case's field is written: "FILE:LINE (request.api)".
std::string CheckPlace(const RunOptions& options, const std::string& file, size_t index,
                       const std::vector<std::string>& field) {
  // The locator wants the whole path from the top of the file: field {"request", "api"} of case 3
  // is looked up as items, 3, request, api, while the text in brackets shows only request.api.
  if (!options.locate || field.empty()) return "";
  std::vector<std::string> path = {"items", std::to_string(index)};
  path.insert(path.end(), field.begin(), field.end());
  std::string at = options.locate(file, path);
  if (at.empty()) return "";
  std::string name;
  for (const std::string& part : field) name += (name.empty() ? "" : ".") + part;
  return at + " (" + name + ")";
}

// One attempt of a case: its result, output and runner record.
CaseResult Attempt(suite::TestCase test_case, size_t index, const suite::TestSuite& suite,
                   const nlohmann::json& data, const util::ContextPtr& base,
                   const std::string& file, const std::string& dir, TestCaseRunner& runner,
                   CaseWatch& watch, LastRecordReporter& reporter, const RunOptions& options,
                   nlohmann::json* output) {
  // This changes test_case, which is the attempt's own copy; a retry starts again from the case as
  // it was before its address was joined.
  render::RenderAPI(&test_case.Request, suite.API);
  if (options.secrets) (void)options.secrets->TakeMisses();  // left by earlier rendering
  watch.Reset();
  // The limit is made anew here, so each attempt has the full timeout. Without a timeout `limited`
  // is the very same pointer as `base`, which the choice of outcome below relies on.
  util::ContextPtr limited =
      options.timeout.count() > 0 ? util::Context::WithTimeout(base, options.timeout) : base;
  util::ContextPtr context = WithContextValue(limited, ParentDir(), dir);

  CaseResult c;
  c.started = std::chrono::system_clock::now();
  verify::VerifyExplanation explanation;
  Status status = Ok();
  try {
    status = runner.RunTestCase(test_case, data, context, output);
  } catch (const std::bad_alloc&) {
    // The case's memory is gone with the stack: the run goes on.
    *output = nullptr;
    status = Error("out of memory while running the case (an answer too large? see --max-body)");
  }
  watch.Finish();
  c.name = test_case.Name;
  c.method = test_case.Request.Method;
  c.api = test_case.Request.API;
  // Taken after a pass too, so that no record stays behind for the next attempt or case. Where the
  // record has a method or address, it wins over what the case itself says.
  std::optional<ReportRecord> record = reporter.Take();
  if (record) {
    if (!record->Method.empty()) c.method = record->Method;
    if (!record->API.empty()) c.api = record->API;
  }
  if (!watch.notes().empty()) c.mutable_details().notes = watch.notes();
  // Asked only of a case that passed so far; one that already failed keeps its own error.
  if (status.ok() && watch.unchecked_content_type()) {
    // A verdict on a body no check read is no verdict.
    const std::string& type = *watch.unchecked_content_type();
    std::string what = type.empty() ? "no content type" : "content type " + type;
    if (options.allow_unchecked_body) {
      c.mutable_details().notes.push_back("body checks skipped: " + what);
    } else {
      status = Error("body checks could not run: " + what +
                     " (--allow-unchecked-body lets such a case pass)");
      watch.FailedCheck({"expect"});
    }
  }
  // A pass leaves here with its notes at most. The exchange and the body are kept only for
  // failures, which keeps the results of a large suite small.
  if (status.ok()) return c;

  c.error = status.error().message();
  // The order matters: the limited context is derived from `base`, so an interrupt has to be ruled
  // out first or it could be reported as a time limit. A case that passed just before the
  // interrupt keeps its pass, as it returned above.
  if (base->Done()) {
    c.outcome = CaseOutcome::kNotRun;
    c.error = "not run: the run was interrupted (" + *c.error + ")";
  } else if (limited != base && limited->Done()) {
    c.outcome = CaseOutcome::kError;
    c.error = TimedOut(*c.error, options.timeout);
  } else {
    c.outcome = watch.failure_is_check() ? CaseOutcome::kFailed : CaseOutcome::kError;
  }
  CaseDetails& details = c.mutable_details();
  details.values = explanation.lines();
  // Set before check_at, which reads the failed check from it. Copies of the result share this one
  // object.
  details.exchange = std::make_shared<const ExchangeDetail>(watch.detail());
  details.check_at = CheckPlace(options, file, index, details.exchange->failed_check);
  // The recorded body is preferred. The watched one serves when nothing was recorded, and brings
  // along whether it was already cut.
  if (record && !record->Body.empty()) {
    details.body = ShownBody(record->Body, kFailureBodyBytes, false);
  } else {
    details.body = ShownBody(details.exchange->body, kFailureBodyBytes, details.exchange->body_cut);
  }
  return c;
}

std::string Quote(std::string_view name) { return util::Sprintf("%q", std::string(name)); }

// Completes "uses case X, which ...". The caller asks only about cases that did not pass, so the
// default stands for kNotRun.
const char* FailedWord(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::kFailed: return "failed";
    case CaseOutcome::kError: return "could not run";
    case CaseOutcome::kSkipped: return "was skipped";
    default: return "did not run";
  }
}

// A result for a case that was not sent, hence zero attempts. Callers that have a more exact
// outcome, kError or kSkipped, overwrite kNotRun afterwards.
CaseResult NotRun(const suite::TestCase& item, const std::string& reason) {
  CaseResult c;
  c.name = item.Name;
  c.method = item.Request.Method;
  c.api = item.Request.API;
  c.started = std::chrono::system_clock::now();
  c.outcome = CaseOutcome::kNotRun;
  c.error = reason;
  c.attempts = 0;
  return c;
}

// The line for one case, such as "login (12.3ms): ok (passed on attempt 2)", followed by its
// failure block if it has one. A result without an error text counts as ok here. Text from the
// case goes through ConsoleSafe before Paint adds the colour, not after.
std::string CaseLine(const CaseResult& c, bool colour) {
  Colour bad = NeverSent(c.outcome) ? Colour::kYellow : Colour::kRed;
  std::string verdict =
      c.error ? Paint(ConsoleSafe(*c.error), bad, colour) : Paint("ok", Colour::kGreen, colour);
  std::string line =
      util::Sprintf("%s (%s): %s", ConsoleSafe(c.name), FormatDuration(c.duration), verdict);
  for (const std::string& note : c.details().notes) {
    line += " (" + Paint(ConsoleSafe(note), Colour::kYellow, colour) + ")";
  }
  if (c.outcome == CaseOutcome::kPassed && c.attempts > 1) {
    line += util::Sprintf(" (passed on attempt %d)", c.attempts);
  }
  return line + "\n" + ConsoleSafe(FailureBlock(c));
}

CaseResult Skipped(const suite::TestCase& item, const std::string& reason) {
  CaseResult c = NotRun(item, reason);
  c.outcome = CaseOutcome::kSkipped;
  return c;
}

// Case `index`, or a case of its name that could not run when it cannot
// be had (`*failed` then holds its result).
std::optional<suite::TestCase> TakeCase(SuiteCases& cases, size_t index, CaseResult* failed) {
  // Decoding can fail even though the suite was checked at loading. The name is still known from
  // the graph, so the result can be listed; its method and address stay empty.
  Result<suite::TestCase> item = cases.Take(index);
  if (item.ok()) return std::move(*item);
  suite::TestCase named;
  named.Name = cases.name(index);
  *failed = NotRun(named, item.error().message());
  failed->outcome = CaseOutcome::kError;
  return std::nullopt;
}

// Runs the cases of a loaded suite.
void RunCases(SuiteCases& cases, nlohmann::json& data, const SuiteRun& run, SuiteResult* result) {
  const RunOptions& options = run.options;
  // Without a runner the suite gets an error and its list of cases stays empty.
  const RunnerCreator* creator = LookupRunner(result->kind);
  if (creator == nullptr) {
    result->error = util::Sprintf("no runner for kind %q", result->kind);
    return;
  }
  suite::TestSuite& suite = cases.suite();
  std::unique_ptr<TestCaseRunner> runner = (*creator)(suite);
  util::ContextPtr base = options.context ? options.context : util::Context::Background();
  auto reporter = std::make_shared<LastRecordReporter>();
  // The watch, like log_out below, is handed to the runner by address, so both must stay in place
  // until the last case has run.
  CaseWatch watch(options.verbose ? run.out : nullptr, options.secrets);
  runner->WithSuite(suite);
  runner->WithSecure(suite.Spec.Secure);
  ConsoleSafeWriter log_out(run.out);
  runner->WithOutputWriter(&log_out);
  runner->WithWriteLevel(options.level);
  runner->WithTestReporter(reporter);
  // Bound to the context of the whole run, not to the time limit of a single attempt.
  runner->WithExecer(execer::NewDefaultExecer(base));
  runner->WithCaseObserver(&watch);
  runner->WithRenderOptions(options.render);
  runner->WithMaxBody(options.max_body);
  const std::string dir = Directory(run.file);

  const CaseGraph& graph = cases.graph();
  // Grown one case at a time, the list would briefly hold one and a half
  // times the results of a large suite.
  size_t in_scope = 0;
  for (size_t index = 0; index < cases.size(); ++index) {
    in_scope += InScope(cases.name(index), options.cases) ? 1 : 0;
  }
  result->cases.reserve(in_scope);
  // The outcome of each case that ran, for the cases that read it.
  std::vector<std::optional<CaseOutcome>> outcomes(cases.size());
  // Each case in scope adds exactly one result, whichever way it leaves the loop body, so the
  // count reserved above is exact. The checks come in a fixed order: decoding, a stopped run,
  // unknown names, earlier cases that did not pass; only then is anything sent.
  for (size_t index = 0; index < cases.size(); ++index) {
    // What no case from here on reads leaves the data.
    if (index > 0) {
      // Done at the start of the next turn, so that it also happens when the turn before left by a
      // `continue`. If case 2 is the last to read "login", its output goes when index is 3.
      // Erasing a name that was never stored does nothing.
      for (size_t j : graph.released_after(index - 1)) data.erase(std::string(cases.name(j)));
    }
    // The outcome of a case out of scope stays empty, so a chosen case that reads it is skipped
    // below as using one that "did not run".
    if (!InScope(cases.name(index), options.cases)) continue;
    CaseResult c;
    // Taken before the stop check because even a case that is not run reports its method and
    // address.
    std::optional<suite::TestCase> taken = TakeCase(cases, index, &c);
    if (!taken) {
      Print(run.out, CaseLine(c, options.colour));
      outcomes[index] = c.outcome;
      result->cases.push_back(std::move(c));
      continue;
    }
    suite::TestCase& item = *taken;
    if (std::string reason = NotRunReason(base, run.stop); !reason.empty()) {
      result->cases.push_back(NotRun(item, reason));
      outcomes[index] = CaseOutcome::kNotRun;
      continue;
    }
    // Only the first unknown name is reported.
    if (const std::vector<CaseReference>* unknown = graph.unknown(index)) {
      c = NotRun(item, graph.UnknownText(unknown->front(), suite.Param, index));
      c.outcome = CaseOutcome::kError;
      Print(run.out, CaseLine(c, options.colour));
      outcomes[index] = c.outcome;
      result->cases.push_back(std::move(c));
      continue;
    }
    std::string blocked;
    for (size_t j : graph.uses(index)) {
      // An empty optional differs from kPassed too, so cases left out by the filter block their
      // readers. Skipping passes along: if A fails, B that reads A is skipped, and C that reads B
      // is skipped because B "was skipped".
      if (outcomes[j] != CaseOutcome::kPassed) {
        blocked = util::Sprintf("skipped: uses case %s, which %s", Quote(cases.name(j)),
                                FailedWord(outcomes[j].value_or(CaseOutcome::kNotRun)));
        break;
      }
    }
    if (!blocked.empty()) {
      c = Skipped(item, blocked);
      Print(run.out, CaseLine(c, options.colour));
      outcomes[index] = c.outcome;
      result->cases.push_back(std::move(c));
      continue;
    }
    // Called once a case, however many attempts follow.
    if (options.on_case_start) options.on_case_start(run.file, item.Name);
    auto start = std::chrono::steady_clock::now();
    nlohmann::json output;
    std::vector<std::string> earlier;
    // With retries = 2 the attempts are 0, 1 and 2. The first two get a copy of the case, the last
    // one the case itself, so `item` must not be used after the loop.
    for (int attempt = 0;; ++attempt) {
      // Cleared each time, so that the output of a failed attempt is not taken for that of the
      // next.
      output = nullptr;
      // The case is rendered in place: the last attempt may have it.
      c = Attempt(attempt < options.retries ? item : std::move(item), index, suite, data, base,
                  run.file, dir, *runner, watch, *reporter, options, &output);
      // kNotRun is not tried again: it means the run was interrupted during the attempt.
      bool again = attempt < options.retries &&
                   (c.outcome == CaseOutcome::kFailed || c.outcome == CaseOutcome::kError);
      if (!again) break;
      earlier.push_back(*c.error);
      Print(run.out, ConsoleSafe(util::Sprintf("%s: attempt %d of %d: %s\n", c.name, attempt + 1,
                                               options.retries + 1, *c.error)));
      if (options.retry_interval.count() > 0 && base->WaitFor(options.retry_interval)) break;
    }
    c.attempts = static_cast<int>(earlier.size()) + 1;
    if (!earlier.empty()) c.mutable_details().earlier_errors = std::move(earlier);
    c.duration = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    Print(run.out, CaseLine(c, options.colour));
    outcomes[index] = c.outcome;
    // An output is kept while a later case reads it, and no longer.
    if (!output.is_null() && cases.name(index) != "param" && graph.read_later(index)) {
      // Moved, so the data map holds the only copy of what may be a large body.
      data[std::string(cases.name(index))] = std::move(output);
    }
    // Seen by NotRunReason before the next case here, and by the other suites before their next
    // one. Cases already running elsewhere finish.
    if (options.bail && (c.outcome == CaseOutcome::kFailed || c.outcome == CaseOutcome::kError)) {
      run.stop.bailed = true;
    }
    result->cases.push_back(std::move(c));
  }
}

// Takes one of three ways: a file that did not load gives a load error, a run already stopped
// lists the cases as not run, and otherwise the suite is rendered and run.
SuiteResult RunLoaded(LoadedSuite& loaded, const RunOptions& options, StopSignal& stop,
                      util::Writer* out) {
  SuiteResult result;
  result.file = loaded.file;
  result.started = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  util::ContextPtr base = options.context ? options.context : util::Context::Background();
  if (!loaded.cases) {
    result.error = loaded.error;
    result.load_error = true;
  } else if (std::string reason = NotRunReason(base, stop); !reason.empty()) {
    SuiteCases& cases = *loaded.cases;
    result.name = cases.suite().Name;
    // Nothing is rendered or sent, but every case in scope is still listed, so that reports show
    // what was left out.
    for (size_t index = 0; index < cases.size(); ++index) {
      if (!InScope(cases.name(index), options.cases)) continue;
      CaseResult c;
      // When the case cannot be had, `c` already holds its error and is kept as it is.
      if (std::optional<suite::TestCase> item = TakeCase(cases, index, &c))
        c = NotRun(*item, reason);
      result.cases.push_back(std::move(c));
    }
  } else {
    // Moved into a local so that the suite's memory goes when this call returns, not when all
    // suites are done. The reset is needed because a moved-from optional still counts as engaged.
    // References into the suite are taken only after the move.
    SuiteCases cases = std::move(*loaded.cases);
    loaded.cases.reset();
    suite::TestSuite& suite = cases.suite();
    result.name = suite.Name;
    nlohmann::json data = nlohmann::json::object();
    // Parameters given for the run replace the suite's, unrendered.
    for (const auto& [name, value] : options.variables.items()) suite.Param.erase(name);
    if (options.secrets) (void)options.secrets->TakeMisses();  // left by earlier rendering
    Status rendered = render::Render(&suite, &data, options.render);
    // Rendering can succeed and still have asked for a secret that was not there. Such misses are
    // collected here and fail the suite before any case is sent.
    if (rendered.ok() && options.secrets) rendered = options.secrets->TakeMisses();
    if (!rendered.ok()) {
      result.error = rendered.error().message();
    } else {
      // Added after rendering, which is what keeps these values literal. With user = "a" in the
      // suite and user = "{{x}}" given for the run, the suite's own is dropped above and the cases
      // read the text "{{x}}".
      for (const auto& [name, value] : options.variables.items()) data["param"][name] = value;
      // Chosen from the suite as rendering left it, so this must follow Render.
      result.kind = SuiteKind(suite);
      // Attempt handles memory that runs out inside a case; this catches the rest, such as
      // building the runner or growing the data. Results already in the list are kept beside the
      // error.
      try {
        RunCases(cases, data, SuiteRun{options, loaded.file, stop, out}, &result);
      } catch (const std::bad_alloc&) {
        result.error = "out of memory: the rest of the suite was not run";
      }
    }
  }
  if (result.error) Print(out, ConsoleSafe(util::Sprintf("%s: %s\n", loaded.file, *result.error)));
  result.duration = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  return result;
}

// Puts the indent before each line and ends each with a newline: "a\nb" gives two indented lines.
// Empty text gives one line with the indent alone.
std::string Indented(std::string_view text, std::string_view indent) {
  std::string out;
  while (true) {
    size_t end = text.find('\n');
    out.append(indent).append(text.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // Without this, text that ends in a newline would gain an empty indented line.
    if (text.empty()) break;
  }
  return out;
}

// `text` to follow a label: its later lines indented under it.
std::string Continued(std::string_view text) { return Indented(text, "    ").substr(4); }

}  // namespace

const char* OutcomeName(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::kPassed: return "passed";
    case CaseOutcome::kFailed: return "failed";
    case CaseOutcome::kError: return "error";
    case CaseOutcome::kNotRun: return "not run";
    case CaseOutcome::kSkipped: return "skipped";
  }
  return "";
}

// One shared empty object answers for every result without details, so reading never allocates.
const CaseDetails& CaseResult::details() const {
  static const CaseDetails kNone;
  return held_.details ? *held_.details : kNone;
}

// Calling this allocates even if nothing is then written, so code that only reads should use
// details().
CaseDetails& CaseResult::mutable_details() {
  if (!held_.details) held_.details = std::make_unique<CaseDetails>();
  return *held_.details;
}

// A unique_ptr cannot be copied, so the details are duplicated; only the exchange inside them
// stays shared.
CaseResult::Held::Held(const Held& other)
    : details(other.details ? std::make_unique<CaseDetails>(*other.details) : nullptr) {}

CaseResult::Held& CaseResult::Held::operator=(const Held& other) {
  if (this != &other) {
    // The copy is made before the old details are released, so a failed allocation leaves this
    // object as it was.
    details = other.details ? std::make_unique<CaseDetails>(*other.details) : nullptr;
  }
  return *this;
}

// Goes through all the cases on every call; nothing is cached.
int SuiteResult::Count(CaseOutcome outcome) const {
  return static_cast<int>(std::count_if(
      cases.begin(), cases.end(), [outcome](const CaseResult& c) { return c.outcome == outcome; }));
}

// A kind that no runner is registered for is no error here: it falls back to "grpc" or "http".
// RunCases reports a missing runner only when that fallback has none either.
std::string SuiteKind(const suite::TestSuite& suite) {
  if (!suite.Spec.Kind.empty() && LookupRunner(suite.Spec.Kind) != nullptr) return suite.Spec.Kind;
  return suite.Spec.RPC ? "grpc" : "http";
}

// Counted in fractions of a millisecond, so 1500 microseconds show as 1.5ms; from 1000 ms on,
// seconds are used, and 1000 ms shows as 1.00s.
std::string FormatDuration(Duration duration) {
  double ms = std::chrono::duration<double, std::milli>(duration).count();
  if (ms < 1000) return util::Sprintf("%.1fms", ms);
  return util::Sprintf("%.2fs", ms / 1000);
}

std::string FailureBlock(const CaseResult& c) {
  if (c.outcome == CaseOutcome::kPassed || NeverSent(c.outcome)) return "";
  static const ExchangeDetail kNothingSent;
  const CaseDetails& d = c.details();
  // A case that could not be decoded or read an unknown name ends as kError with no exchange; the
  // empty one spares the code below a null check.
  const ExchangeDetail& x = d.exchange ? *d.exchange : kNothingSent;
  // Without a request, values or earlier attempts the case line says it all.
  if (!x.sent && d.values.empty() && d.earlier_errors.empty()) return "";
  std::string out;
  if (x.sent) {
    out += "  request:  " + x.method + " " + x.url + "\n";
    for (const auto& [name, value] : x.sent_header) out += "    " + name + ": " + value + "\n";
    if (!x.sent_body.empty()) {
      out += "  request body:\n" +
             Indented(ShownBody(x.sent_body, kRequestBodyBytes, x.sent_body_cut), "    ");
    }
  }
  // Separate from the request part: when a connection fails, there is a request to show but no
  // answer.
  if (x.received) {
    out += "  response: " + x.status + "\n";
    for (const auto& [name, value] : x.header) out += "    " + name + ": " + value + "\n";
    if (!d.body.empty()) out += "  body:\n" + Indented(d.body, "    ");
  }
  // Later lines of a long error are indented by four blanks, under the label.
  out += "  failed:   " + Continued(c.error.value_or(""));
  for (const std::string& value : d.values) out += "    " + value + "\n";
  if (!d.check_at.empty()) out += "  check:    " + d.check_at + "\n";
  // Numbered from 1, as in the progress lines printed between attempts.
  for (size_t i = 0; i < d.earlier_errors.size(); ++i) {
    out +=
        util::Sprintf("  attempt %d: ", static_cast<int>(i + 1)) + Continued(d.earlier_errors[i]);
  }
  return out;
}

// Each task writes only to its own element of a vector that already has its final size, so no lock
// is needed and the order of `files` is kept. A file that fails leaves `cases` empty, which the
// later steps take as the sign of a load error.
std::vector<LoadedSuite> LoadSuiteFiles(const std::vector<std::string>& files, int jobs) {
  std::vector<LoadedSuite> suites(files.size());
  util::ParallelFor(files.size(), static_cast<size_t>(std::max(1, jobs)), [&](size_t i) {
    LoadedSuite& loaded = suites[i];
    loaded.file = files[i];
    Result<std::string> text = suite::ReadFile(files[i]);
    Result<SuiteCases> read =
        text.ok() ? SuiteCases::Read(std::move(*text)) : Result<SuiteCases>(text.error());
    if (read.ok()) {
      loaded.cases = std::move(*read);
    } else {
      loaded.error = read.error().message();
    }
  });
  // Reading freed its line tables and name sets, scattered through the
  // heap; their pages go back before the run grows its results.
  malloc_trim(0);
  return suites;
}

// A name is good if any one suite has it; it need not be in all of them. A wrong name given twice
// is reported once.
Status CheckCaseFilter(const std::vector<LoadedSuite>& suites,
                       const std::vector<std::string>& names) {
  std::vector<std::string> unknown;
  for (const std::string& name : names) {
    bool found = false;
    for (const LoadedSuite& loaded : suites) {
      if (!loaded.cases) continue;
      // Stopping at the first match is also what keeps `found` true: another turn, here or in a
      // later suite, would overwrite it.
      for (size_t i = 0; i < loaded.cases->size() && !found; ++i) {
        found = loaded.cases->name(i) == name;
      }
    }
    if (!found && std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
      unknown.push_back(name);
    }
  }
  if (unknown.empty()) return Ok();
  std::string quoted;
  for (const std::string& name : unknown)
    quoted += (quoted.empty() ? "" : ", ") + util::Sprintf("%q", name);
  std::string message =
      util::Sprintf("--case %s: no case of that name in the %d suite file(s) given", quoted,
                    static_cast<int>(suites.size()));
  // A file that could not be read may be where the name was meant to be.
  for (const LoadedSuite& loaded : suites) {
    if (!loaded.cases) message += util::Sprintf("\n%s: %s", loaded.file, loaded.error);
  }
  return Error(message);
}

std::vector<SuiteResult> RunSuites(std::vector<LoadedSuite> suites, const RunOptions& options) {
  std::vector<SuiteResult> results(suites.size());
  const bool several = suites.size() > 1;
  // No more workers than suites, and at least one: 8 jobs for 3 suites give 3, and 0 jobs give 1.
  // Without suites the one worker finds nothing to do.
  const size_t jobs = std::max<size_t>(1, std::min<size_t>(options.jobs, suites.size()));
  std::mutex out_mutex;
  std::atomic<size_t> next{0};
  StopSignal stop;

  auto work = [&] {
    // The atomic increment gives each index to one thread only, so the workers write to different
    // elements of `results`. A worker that finishes early takes the next suite.
    for (size_t i = next++; i < suites.size(); i = next++) {
      const std::string& file = suites[i].file;
      if (jobs == 1) {
        if (several) Print(options.out, "=== " + file + "\n");
        results[i] = RunLoaded(suites[i], options, stop, options.out);
        continue;
      }
      // The block of one suite goes out in one piece.
      util::StringWriter block;
      results[i] = RunLoaded(suites[i], options, stop, &block);
      // Held only while printing, so suites still run side by side. Blocks appear in the order in
      // which suites end, but the results keep the order of the files.
      std::lock_guard<std::mutex> lock(out_mutex);
      Print(options.out, "=== " + file + "\n" + block.contents());
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: 4 jobs mean 3 new threads.
  for (size_t t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so all must end before it returns.
  for (std::thread& t : threads) t.join();
  return results;
}

// Does not call CheckCaseFilter: a name in options.cases that no suite has simply selects nothing.
std::vector<SuiteResult> RunSuiteFiles(const std::vector<std::string>& files,
                                       const RunOptions& options) {
  return RunSuites(LoadSuiteFiles(files, options.jobs), options);
}

}  // namespace vtr::runner::suite_run
