// Code generators and suite converters, found by name.
//
// A CodeGenerator turns one test case into text that performs the same
// request outside the test tool (a curl command line, a Go program, an
// example gRPC payload); a TestSuiteConverter turns a whole suite into one
// text (a JMeter test plan, the suite's rendered YAML form):
//
//   auto curl = generator::GetCodeGenerator("curl");
//   if (curl == nullptr) ...;
//   Result<std::string> command = curl->Generate(&suite, &suite.Items[0]);
//
// Both kinds of operation may change the records they are given, as each
// implementation documents (a generator completes the case's method, a
// converter renders the suite in place). Callers that need the originals
// pass copies.
//
// The registries are filled on the start-up thread (startup.cc) and frozen
// there; a later registration under a name already present replaces the
// earlier one. Every function here is thread-safe, and the registered
// implementations are stateless, so one may serve many threads.
#ifndef VTR_GENERATOR_GENERATOR_H_
#define VTR_GENERATOR_GENERATOR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "util/registry.h"

namespace vtr::suite {
struct TestCase;
struct TestSuite;
}  // namespace vtr::suite

namespace vtr::generator {

class CodeGenerator {
 public:
  virtual ~CodeGenerator() = default;

  // The text for `testcase`, one of `suite`'s cases (or a copy of one).
  // REQUIRES: both pointers non-null.
  virtual Result<std::string> Generate(suite::TestSuite* suite,
                                       suite::TestCase* testcase) const = 0;
};

class TestSuiteConverter {
 public:
  virtual ~TestSuiteConverter() = default;

  // The text for the whole of `suite`. REQUIRES: suite non-null.
  virtual Result<std::string> Convert(suite::TestSuite* suite) const = 0;
};

using CodeGeneratorRegistry = util::Registry<std::shared_ptr<const CodeGenerator>>;
using TestSuiteConverterRegistry = util::Registry<std::shared_ptr<const TestSuiteConverter>>;

// The registries themselves (policy kReplace).
CodeGeneratorRegistry& CodeGenerators();
TestSuiteConverterRegistry& TestSuiteConverters();

// Stores `generator` under `name`, replacing any earlier one; refused once
// the registry is frozen.
Status RegisterCodeGenerator(std::string name, std::shared_ptr<const CodeGenerator> generator);

// The generator registered under `name`, or null.
std::shared_ptr<const CodeGenerator> GetCodeGenerator(std::string_view name);

// The names of all registered generators, in ascending byte order.
std::vector<std::string> CodeGeneratorNames();

// Stores `converter` under `name`, replacing any earlier one; refused once
// the registry is frozen.
Status RegisterTestSuiteConverter(std::string name,
                                  std::shared_ptr<const TestSuiteConverter> converter);

// The converter registered under `name`, or null.
std::shared_ptr<const TestSuiteConverter> GetTestSuiteConverter(std::string_view name);

// The names of all registered converters, in ascending byte order.
std::vector<std::string> TestSuiteConverterNames();

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_GENERATOR_H_
