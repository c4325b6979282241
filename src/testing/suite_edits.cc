/*
 * Edits a suite held in memory and judges names by their characters alone, without touching the
 * disk. PutCase and RemoveCase search from the front and stop at the first match, so a later case
 * with the same name stays as it is.
 */
#include "testing/suite_edits.h"

#include <algorithm>

#include "util/format.h"

namespace vtr::suite {

void PutCase(TestSuite* suite, const TestCase& testcase) {
  auto it = std::find_if(suite->Items.begin(), suite->Items.end(),
                         [&](const TestCase& c) { return c.Name == testcase.Name; });
  if (it != suite->Items.end()) {
    *it = testcase;
  } else {
    suite->Items.push_back(testcase);
  }
}

bool RemoveCase(TestSuite* suite, const std::string& name) {
  auto it = std::find_if(suite->Items.begin(), suite->Items.end(),
                         [&](const TestCase& c) { return c.Name == name; });
  if (it == suite->Items.end()) return false;
  suite->Items.erase(it);
  return true;
}

TestSuite UpdatedSuite(const TestSuite& given, std::vector<TestCase> stored_items) {
  TestSuite updated;
  updated.Name = given.Name;
  updated.API = given.API;
  updated.Spec = given.Spec;
  updated.Param = given.Param;
  // The list was taken by value, so it can be moved in; `given.Items` is never read.
  updated.Items = std::move(stored_items);
  return updated;
}

Status CheckSuiteFileName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return Error(util::Sprintf("invalid suite name %q: a path separator is not allowed", name));
  }
  // A std::string can hold a NUL byte, but a C path ends there, so "a\0b" would name another file.
  // An empty name passes here; IsBlankName catches it.
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return Error(util::Sprintf("invalid suite name %q: not usable as a file name", name));
  }
  return Ok();
}

bool IsBlankName(const std::string& name) {
  // Holds for an empty name too, as all_of is true for an empty range.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace vtr::suite
