#include "runner/runner.h"

#include <cctype>

#include "runner/remote_runner.h"
#include "util/format.h"

extern char** environ;

namespace vtr::runner {
namespace {

std::map<std::string, RunnerCreator>& Registry() {
  static std::map<std::string, RunnerCreator> registry;
  return registry;
}

// Runner keys live apart from plain text keys of the same name.
std::string RunnerKey(const std::string& key) { return "vtr.runner.ContextKey/" + key; }

}  // namespace

UnimplementedRunner::UnimplementedRunner()
    : testReporter_(std::make_shared<DiscardTestReporter>()),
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
  Secure_ = secure;
}

void UnimplementedRunner::WithTestReporter(std::shared_ptr<TestReporter> reporter) {
  testReporter_ = std::move(reporter);
}

void UnimplementedRunner::WithWriteLevel(const std::string& level) {
  if (level.empty()) return;
  log_ = std::make_unique<DefaultLevelWriter>(LevelOf(level), writer_);
}

Status RegisterRunner(const std::string& kind, RunnerCreator creator) {
  auto [it, added] = Registry().emplace(kind, std::move(creator));
  if (!added) return Error(util::Sprintf("duplicated kind %q", kind));
  return Ok();
}

const RunnerCreator* LookupRunner(const std::string& kind) {
  auto it = Registry().find(kind);
  return it == Registry().end() ? nullptr : &it->second;
}

std::vector<std::string> RunnerKinds() {
  std::vector<std::string> kinds;
  for (const auto& [kind, creator] : Registry()) kinds.push_back(kind);
  return kinds;
}

void RegisterRemoteRunners(char** environment) {
  constexpr std::string_view kPrefix = "REMOTE_RUNNER_";
  std::map<std::string, std::string> addresses;
  for (char** entry = environment ? environment : environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    if (text.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = text.substr(kPrefix.size());
    size_t eq = rest.find('=');
    std::string kind(rest.substr(0, eq));
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string address;
    if (eq != std::string_view::npos) {
      std::string_view value = rest.substr(eq + 1);
      address = std::string(value.substr(0, value.find('=')));
    }
    addresses[kind] = address;
  }
  for (const auto& [kind, address] : addresses) {
    (void)RegisterRunner(kind, [address = address](suite::TestSuite&) {
      return std::unique_ptr<TestCaseRunner>(std::make_unique<RemoteRunnerAdapter>(address));
    });
  }
}

const std::string& ParentDir() {
  static const std::string key = "parentDir";
  return key;
}

std::string GetContextValueOrEmpty(const util::ContextPtr& context, const std::string& key) {
  if (!context) return "";
  const std::string* value = context->ValueAs<std::string>(RunnerKey(key));
  return value ? *value : "";
}

util::ContextPtr WithContextValue(const util::ContextPtr& parent, const std::string& key,
                                  std::string value) {
  return util::Context::WithValue(parent, RunnerKey(key), std::move(value));
}

}  // namespace vtr::runner
