// The changes a suite store makes to a suite it has read, shared by every
// store so that they change suites alike.
#ifndef VTR_TESTING_SUITE_EDITS_H_
#define VTR_TESTING_SUITE_EDITS_H_

#include <string>
#include <vector>

#include "testing/model.h"
#include "util/error.h"

namespace vtr::suite {

// Replaces the first case named like `testcase` in its place, or appends it.
void PutCase(TestSuite* suite, const TestCase& testcase);

// Removes the first case named `name` (later cases move up); false when
// the suite has none.
bool RemoveCase(TestSuite* suite, const std::string& name);

// A suite update: `given`'s name, base address, spec and parameters, with
// the stored cases (an update never changes cases).
TestSuite UpdatedSuite(const TestSuite& given, std::vector<TestCase> stored_items);

// Whether a suite name can name its file "NAME.yaml" directly in the
// store's directory: no path separator, not "." or "..".
Status CheckSuiteFileName(const std::string& name);

// Whether a name is empty or only white space ("name is required").
bool IsBlankName(const std::string& name);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_EDITS_H_
