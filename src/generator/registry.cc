#include <map>
#include <mutex>

#include "generator/generator.h"

namespace vtr::generator {
namespace {

// A name-to-entry table behind a mutex. Registration happens at start-up,
// but tests register too, so lookups stay locked rather than trusting the
// order of calls.
template <typename T>
class Registry {
 public:
  void Put(std::string name, std::shared_ptr<const T> entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[std::move(name)] = std::move(entry);
  }
  std::shared_ptr<const T> Get(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
  }
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const T>, std::less<>> entries_;
};

Registry<CodeGenerator>& Generators() {
  static auto* registry = new Registry<CodeGenerator>();
  return *registry;
}

Registry<TestSuiteConverter>& Converters() {
  static auto* registry = new Registry<TestSuiteConverter>();
  return *registry;
}

}  // namespace

void RegisterCodeGenerator(std::string name, std::shared_ptr<const CodeGenerator> generator) {
  Generators().Put(std::move(name), std::move(generator));
}

std::shared_ptr<const CodeGenerator> GetCodeGenerator(std::string_view name) {
  return Generators().Get(name);
}

std::vector<std::string> CodeGeneratorNames() { return Generators().Names(); }

void RegisterTestSuiteConverter(std::string name,
                                std::shared_ptr<const TestSuiteConverter> converter) {
  Converters().Put(std::move(name), std::move(converter));
}

std::shared_ptr<const TestSuiteConverter> GetTestSuiteConverter(std::string_view name) {
  return Converters().Get(name);
}

std::vector<std::string> TestSuiteConverterNames() { return Converters().Names(); }

}  // namespace vtr::generator
