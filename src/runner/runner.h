// The contract every runner keeps, the base record runners share, and the
// registry from a kind of API to the creator of its runner.
//
// A runner executes the cases of one suite, one after another, against a
// live API. It keeps state between cases (cookies, the last response), so a
// runner object is used by one thread at a time; separate runners are
// independent.
#ifndef VTR_RUNNER_RUNNER_H_
#define VTR_RUNNER_RUNNER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "execer/execer.h"
#include "render/render.h"
#include "runner/case_observer.h"
#include "runner/level_writer.h"
#include "runner/reporter.h"
#include "testing/model.h"
#include "util/context.h"
#include "util/registry.h"
#include "util/writer.h"

namespace vtr::runner {

class TestCaseRunner {
 public:
  virtual ~TestCaseRunner() = default;

  // Test cases proposed from the suite's API description. `api` is read by
  // no runner of this system.
  virtual Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite& suite,
                                                                const std::string& api) = 0;

  // Runs `test_case` (rendered in place, so the caller sees what was sent)
  // with `data` offered to templates and jobs, bound to `context`. The case
  // passed exactly when the answer is Ok(). `*output` gets the parsed
  // response body where the runner parses one, else null; it may be set
  // also when the case failed.
  virtual Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                             const util::ContextPtr& context, nlohmann::json* output) = 0;

  virtual void WithExecer(std::shared_ptr<execer::Execer> execer) = 0;
  // REQUIRES: `writer` outlives the runner.
  virtual void WithOutputWriter(util::Writer* writer) = 0;
  virtual void WithSecure(const std::optional<suite::Secure>& secure) = 0;
  // The suite's settings: name, address, parameters, spec. A run may give
  // it without its cases (Items empty), so as to hold no case but the one it
  // runs: each case comes to RunTestCase.
  virtual void WithSuite(const suite::TestSuite& suite) = 0;
  virtual void WithTestReporter(std::shared_ptr<TestReporter> reporter) = 0;
  // "info", "debug", "trace"; any other text silences; empty text changes
  // nothing. Call after WithOutputWriter: the level writer keeps the output
  // it was made with.
  virtual void WithWriteLevel(const std::string& level) = 0;
  // Lets `observer` watch every later case (see case_observer.h); null
  // stops it. Runners that have nothing to show ignore it.
  // REQUIRES: `observer` outlives its use.
  virtual void WithCaseObserver(CaseObserver* observer) { (void)observer; }
  // The environment the case's templates and jobs are rendered in (secret
  // getter, random source); the default Options until called. Runners that
  // render nothing ignore it.
  virtual void WithRenderOptions(const render::Options&) {}
  // The largest answer body read: a case whose answer goes beyond it fails
  // with "answer body larger than N", the rest of the body unread; 0: no
  // limit (the default). Runners that read no bodies ignore it.
  virtual void WithMaxBody(size_t bytes) { (void)bytes; }
};

// The state every runner shares and the defaults of a fresh runner: a
// discarding reporter and output, an info-level writer on that output, a
// command facility on a background context, no TLS settings.
class UnimplementedRunner : public TestCaseRunner {
 public:
  UnimplementedRunner();

  Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite& suite,
                                                        const std::string& api) override;
  // Fails with "unimplemented".
  Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                     const util::ContextPtr& context, nlohmann::json* output) override;
  void WithExecer(std::shared_ptr<execer::Execer> execer) override;
  void WithOutputWriter(util::Writer* writer) override;
  void WithSecure(const std::optional<suite::Secure>& secure) override;
  void WithTestReporter(std::shared_ptr<TestReporter> reporter) override;
  void WithWriteLevel(const std::string& level) override;
  void WithCaseObserver(CaseObserver* observer) override { observer_ = observer; }
  void WithRenderOptions(const render::Options& options) override { render_ = options; }
  void WithMaxBody(size_t bytes) override { max_body_ = bytes; }

 protected:
  std::shared_ptr<TestReporter> test_reporter_;
  util::Writer* writer_;
  std::unique_ptr<LevelWriter> log_;
  std::shared_ptr<execer::Execer> execer_;
  std::optional<suite::Secure> secure_;
  CaseObserver* observer_ = nullptr;  // none by default
  render::Options render_;
  size_t max_body_ = 0;  // none
};

// Creates the runner for a suite; it may change the suite (the "grpc" kind
// gives it an empty RPC description when it has none).
using RunnerCreator = std::function<std::unique_ptr<TestCaseRunner>(suite::TestSuite& suite)>;

// The runner kinds. The first creator of a kind stays: a second one is
// refused with "duplicated kind %q". Filled and frozen by start-up.
util::Registry<RunnerCreator>& Runners();

// Runners().Add: registers `creator` for `kind` unless the kind is taken.
Status RegisterRunner(const std::string& kind, RunnerCreator creator);

// The creator of `kind`, or null.
const RunnerCreator* LookupRunner(const std::string& kind);

// The registered kinds, in name order.
std::vector<std::string> RunnerKinds();

// The key under which callers keep the suite file's directory in a call
// context; runners resolve BodyFromFile against it.
const std::string& ParentDir();

// The text stored in `context` under the runner key `key`, or "".
std::string GetContextValueOrEmpty(const util::ContextPtr& context, const std::string& key);

// A context derived from `parent` that holds `value` under the runner key
// `key`.
util::ContextPtr WithContextValue(const util::ContextPtr& parent, const std::string& key,
                                  std::string value);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_RUNNER_H_
