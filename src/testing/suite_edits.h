// The changes a suite store makes to a suite it has read, shared by every
// store so that they change suites and their files alike.
//
// A change of a stored suite file is made in the file's text where it can
// be (suite_text_edit.h): only the bytes of what changed are rewritten.
// Where it cannot, the whole file is written as the suite format lays it
// out, and one log line says why. Either way the new text is read back with
// the full check (Parse), and it reads back as exactly the suite that a
// whole rewrite of the changed suite would: an edit that would not is
// replaced by the whole rewrite.
#ifndef VTR_TESTING_SUITE_EDITS_H_
#define VTR_TESTING_SUITE_EDITS_H_

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/model.h"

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

// Makes the case to store from the stored case of the same name (null when
// the suite has none yet).
using CaseMaker = std::function<TestCase(const TestCase* stored)>;

// Makes the suite whose name, base address, spec and parameters replace the
// stored suite's (its cases are kept whatever it holds).
using SuiteMaker = std::function<TestSuite(const TestSuite& stored)>;

// A changed suite file.
struct SuiteFileChange {
  std::string text;     // the file's new text
  TestSuite read_back;  // what Parse answers for it
  // What changed, in a few words: "update case get in suite petstore".
  std::string summary;
  bool in_place = false;  // edited in place, not written whole
};

// The changes of a suite file whose text is `original` and which decodes
// without checks to `stored` (both are let go as soon as they are used).
// `file` names the file in the log line of a whole rewrite. Errors are the
// suite check's ("suite %s would not pass the suite check, so nothing was
// written: %v") and those of encoding a structured body.

// Puts the case `make` answers under `name`: in place of the first case of
// that name, or after the last case.
Result<SuiteFileChange> PutCaseInFile(const std::string& file, std::string original,
                                      TestSuite stored, const std::string& name,
                                      const CaseMaker& make);

// Removes the first case named `name`; "testcase %s not found".
Result<SuiteFileChange> RemoveCaseFromFile(const std::string& file, std::string original,
                                           TestSuite stored, const std::string& name);

// Replaces the suite's own fields with those of the suite `make` answers.
Result<SuiteFileChange> UpdateSuiteInFile(const std::string& file, std::string original,
                                          TestSuite stored, const SuiteMaker& make);

// A name as commit messages and summaries show it: as it is when it is
// short printable text, else quoted (and cut after 100 bytes).
std::string ShownName(const std::string& name);

}  // namespace vtr::suite

#endif  // VTR_TESTING_SUITE_EDITS_H_
