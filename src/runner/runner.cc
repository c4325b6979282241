/*
 * Supplies the defaults runners inherit, the process-wide registry of runner creators, and text
 * values carried in a call context. A fresh runner starts with discarding sinks, so its pointers
 * are usable before any With method is called. Setters replace single parts; the log writer is
 * bound to whichever output is current when it is made. Context values are written and read
 * through the same key prefix, so both sides must go through these helpers.
 */
#include "runner/runner.h"

namespace vtr::runner {
namespace {

// Runner keys live apart from plain text keys of the same name.
std::string RunnerKey(const std::string& key) { return "vtr.runner.ContextKey/" + key; }

}  // namespace

// The log writer gets the discarding sink directly, so setting an output alone leaves logging
// silent until WithWriteLevel builds a new one.
UnimplementedRunner::UnimplementedRunner()
    : test_reporter_(std::make_shared<DiscardTestReporter>()),
      writer_(&DiscardWriter()),
      log_(std::make_unique<DefaultLevelWriter>(kLevelInfo, &DiscardWriter())),
      execer_(execer::NewDefaultExecer(util::Context::Background())) {}

Result<std::vector<suite::TestCase>> UnimplementedRunner::GetSuggestedAPIs(const suite::TestSuite&,
                                                                           const std::string&) {
  return std::vector<suite::TestCase>();
}

Status UnimplementedRunner::RunTestCase(suite::TestCase&, const nlohmann::json&,
                                        const util::ContextPtr&, nlohmann::json* output) {
  if (output) *output = nullptr;
  return Error("unimplemented");
}

void UnimplementedRunner::WithExecer(std::shared_ptr<execer::Execer> execer) {
  execer_ = std::move(execer);
}

void UnimplementedRunner::WithOutputWriter(util::Writer* writer) { writer_ = writer; }

void UnimplementedRunner::WithSecure(const std::optional<suite::Secure>& secure) {
  secure_ = secure;
}

void UnimplementedRunner::WithTestReporter(std::shared_ptr<TestReporter> reporter) {
  test_reporter_ = std::move(reporter);
}

// Replaces the log writer with one on the current `writer_`. An unknown name such as "warn" maps
// to level 0, which filters out info, debug and trace alike.
void UnimplementedRunner::WithWriteLevel(const std::string& level) {
  if (level.empty()) return;
  log_ = std::make_unique<DefaultLevelWriter>(LevelOf(level), writer_);
}

util::Registry<RunnerCreator>& Runners() {
  // Built on first use and never deleted, so it stays valid while other static objects are
  // destroyed at exit.
  static auto* registry =
      new util::Registry<RunnerCreator>(util::DuplicatePolicy::kKeepFirst, "duplicated kind %q");
  return *registry;
}

Status RegisterRunner(const std::string& kind, RunnerCreator creator) {
  return Runners().Add(kind, std::move(creator));
}

const RunnerCreator* LookupRunner(const std::string& kind) { return Runners().Find(kind); }

std::vector<std::string> RunnerKinds() { return Runners().Names(); }

const std::string& ParentDir() {
  static const std::string key = "parentDir";
  return key;
}

// A null context, an absent key and a stored empty text all answer "", so callers can't tell them
// apart.
std::string GetContextValueOrEmpty(const util::ContextPtr& context, const std::string& key) {
  if (!context) return "";
  const std::string* value = context->ValueAs<std::string>(RunnerKey(key));
  return value ? *value : "";
}

util::ContextPtr WithContextValue(const util::ContextPtr& parent, const std::string& key,
                                  std::string value) {
  // The key "parentDir" is stored as "vtr.runner.ContextKey/parentDir"; a lookup under the bare
  // key would miss it.
  return util::Context::WithValue(parent, RunnerKey(key), std::move(value));
}

}  // namespace vtr::runner
