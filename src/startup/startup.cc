#include "startup/startup.h"

#include <signal.h>

#include <memory>

#include "expr/expr.h"
#include "generator/code_generators.h"
#include "generator/converters.h"
#include "generator/generator.h"
#include "oauth/oauth.h"
#include "runner/graphql/graphql_runner.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/http/http_runner.h"
#include "runner/remote_runner.h"
#include "runner/runner.h"
#include "runner/verify/expr_functions.h"

namespace vtr::startup {
namespace {

// Registers the built-in entries, in start-up order. Runner kinds:
// "graphql", "grpc", "http", then the remote kinds.
Status Register() {
  // A kind taken earlier keeps its runner. The built-in kinds come first,
  // so none of them can be taken yet: each result is success.
  (void)runner::graphql::RegisterGraphQLRunner();  // the first: no kind is taken
  (void)runner::grpc::RegisterGRPCRunner();        // "grpc" is not taken
  (void)runner::http::RegisterHTTPRunner();        // "http" is not taken
  runner::RegisterRemoteRunners();
  if (Status s = runner::verify::RegisterExprFunctions(); !s.ok()) return s;
  const std::pair<const char*, std::shared_ptr<const generator::TestSuiteConverter>> kConverters[] =
      {
          {"jmeter", std::make_shared<generator::JmeterConverter>()},
          {"raw", std::make_shared<generator::RawConverter>()},
      };
  for (const auto& [name, converter] : kConverters) {
    if (Status s = generator::RegisterTestSuiteConverter(name, converter); !s.ok()) return s;
  }
  const std::pair<const char*, std::shared_ptr<const generator::CodeGenerator>> kGenerators[] = {
      {"curl", std::make_shared<generator::CurlGenerator>()},
      {"golang", std::make_shared<generator::GolangGenerator>()},
      {"gRPCPayload", std::make_shared<generator::GRPCPayloadGenerator>()},
  };
  for (const auto& [name, code_generator] : kGenerators) {
    if (Status s = generator::RegisterCodeGenerator(name, code_generator); !s.ok()) return s;
  }
  return oauth::RegisterDefaultOAuthProviders();
}

// Has to run after Register, which still adds entries to these same registries.
void FreezeRegistries() {
  runner::Runners().Freeze();
  expr::ProcessFunctions().Freeze();
  generator::TestSuiteConverters().Freeze();
  generator::CodeGenerators().Freeze();
  oauth::OAuthProviders().Freeze();
}

}  // namespace

Status InitializeProcess() {
  // The language runs this initializer once and makes concurrent first callers wait for it. The
  // Status is allocated and never deleted, so it stays readable while other static objects are
  // destroyed at exit.
  static const Status* outcome = [] {
    ::signal(SIGPIPE, SIG_IGN);
    Status registered = Register();
    // Runs before the status is looked at, so a failed start-up also ends with frozen registries.
    FreezeRegistries();
    return new Status(std::move(registered));
  }();
  return *outcome;
}

}  // namespace vtr::startup
