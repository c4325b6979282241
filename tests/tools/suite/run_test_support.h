// What the tests of vtr-suite run share: running the tool, and reading its
// XML reports back.
#ifndef VTR_TESTS_TOOLS_SUITE_RUN_TEST_SUPPORT_H_
#define VTR_TESTS_TOOLS_SUITE_RUN_TEST_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

namespace vtr::suite_test {

// The built vtr-suite.
std::string Binary();

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs vtr-suite with `args`; `env` is added to the test's environment.
Outcome Suite(std::vector<std::string> args, std::map<std::string, std::string> env = {});

// A small element tree read back from XML with libxml2.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<Element> children;

  std::vector<const Element*> All(const std::string& child) const;
  const Element* First(const std::string& child) const;  // null when none
};

// The document's root; a test failure (and an empty element) when `text`
// is not well-formed XML.
Element ParseXml(const std::string& text);

}  // namespace vtr::suite_test

#endif  // VTR_TESTS_TOOLS_SUITE_RUN_TEST_SUPPORT_H_
