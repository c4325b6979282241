/*
 * Keeps two process-wide registries, one for code generators and one for suite converters, and
 * offers free functions to add, look up and list entries by name. All of these go through the two
 * accessors, which create their registry on first use.
 */
#include "generator/generator.h"

namespace vtr::generator {

// A local static, so registering from another file's static initializer works whatever the
// initialization order. The registry is never deleted and stays usable during shutdown.
CodeGeneratorRegistry& CodeGenerators() {
  static auto* registry =
      new CodeGeneratorRegistry(util::DuplicatePolicy::kReplace, "duplicated generator %q");
  return *registry;
}

TestSuiteConverterRegistry& TestSuiteConverters() {
  static auto* registry =
      new TestSuiteConverterRegistry(util::DuplicatePolicy::kReplace, "duplicated converter %q");
  return *registry;
}

Status RegisterCodeGenerator(std::string name, std::shared_ptr<const CodeGenerator> generator) {
  return CodeGenerators().Add(std::move(name), std::move(generator));
}

std::shared_ptr<const CodeGenerator> GetCodeGenerator(std::string_view name) {
  return CodeGenerators().Get(name);
}

std::vector<std::string> CodeGeneratorNames() { return CodeGenerators().Names(); }

Status RegisterTestSuiteConverter(std::string name,
                                  std::shared_ptr<const TestSuiteConverter> converter) {
  return TestSuiteConverters().Add(std::move(name), std::move(converter));
}

std::shared_ptr<const TestSuiteConverter> GetTestSuiteConverter(std::string_view name) {
  return TestSuiteConverters().Get(name);
}

std::vector<std::string> TestSuiteConverterNames() { return TestSuiteConverters().Names(); }

}  // namespace vtr::generator
