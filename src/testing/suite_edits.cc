/*
 * Turns one change of a suite into new file text plus the suite that this text reads back as. The
 * three file functions share a path: a SuiteTextEditor works on the original text, the same change
 * is made to the decoded suite, and Finish compares the two. Finish keeps the edited text only
 * when it reads back as the expected suite or as a whole rewrite would, and otherwise answers the
 * text from CheckFile. The decoded suite must keep its old cases until the editor is done, because
 * the editor is given their count. Nothing here writes to disk; callers receive the text.
 */
#include "testing/suite_edits.h"

#include <algorithm>
#include <optional>

#include "golang/utf8.h"
#include "testing/suite_codec.h"
#include "testing/suite_file.h"
#include "testing/suite_text_edit.h"
#include "util/format.h"
#include "util/log.h"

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
  // Copied field by field: a field of TestSuite that is not named here comes out empty after an
  // update.
  TestSuite updated;
  updated.Name = given.Name;
  updated.API = given.API;
  updated.Spec = given.Spec;
  updated.Param = given.Param;
  updated.Items = std::move(stored_items);
  return updated;
}

Status CheckSuiteFileName(const std::string& name) {
  // Both separators are refused on every platform, so a backslash fails just as a slash does.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return Error(util::Sprintf("invalid suite name %q: a path separator is not allowed", name));
  }
  // A NUL byte would end the path early in file calls that take C strings. An empty name passes
  // here; IsBlankName is the check that catches it.
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return Error(util::Sprintf("invalid suite name %q: not usable as a file name", name));
  }
  return Ok();
}

bool IsBlankName(const std::string& name) {
  // all_of holds for an empty range, so "" counts as blank. Only ASCII white space is listed: a
  // name made of a no-break space is not blank.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

namespace {

// Answers the edited text when it reads back as a whole rewrite of
// `expected` would, or else the whole rewrite (logged with the reason).
Result<SuiteFileChange> Finish(const std::string& file, std::optional<std::string> edited,
                               std::string reason, const TestSuite& expected, std::string summary) {
  if (edited) {
    auto read = Parse(*edited);
    // The short way out: an edit that decodes to exactly the wanted suite needs no whole rewrite
    // to be compared with.
    if (read.ok() && *read == expected) {
      return SuiteFileChange{std::move(*edited), std::move(*read), std::move(summary), true};
    }
    // A file without a final line break can end in a block scalar only
    // while its last line is the same: a case removed after one ends the
    // file in it, and it would lose its own line break.
    if (!edited->empty() && edited->back() != '\n') {
      // The added line break copies the style of the first line: "a: 1\r\nb: 2" gets "\r\n", "a:
      // 1\nb: 2" gets "\n". A text without any break gets "\n", and nl > 0 guards the look at the
      // byte before.
      const size_t nl = edited->find('\n');
      std::string ended =
          *edited +
          (nl != std::string::npos && nl > 0 && (*edited)[nl - 1] == '\r' ? "\r\n" : "\n");
      auto reread = Parse(ended);
      if (reread.ok() && *reread == expected) {
        return SuiteFileChange{std::move(ended), std::move(*reread), std::move(summary), true};
      }
    }
    // `expected` may itself change on a round trip through YAML, so the edit gets a second chance
    // against what the whole rewrite reads back as. A failure here refuses the change altogether,
    // even when the edited text was parsed without error.
    auto whole = CheckFile(expected);
    if (!whole.ok()) return whole.error();
    if (read.ok() && whole->read_back == *read) {
      return SuiteFileChange{std::move(*edited), std::move(*read), std::move(summary), true};
    }
    // The editor's own reason explains a missing edit only; here an edit was made and turned down,
    // so the reason is replaced.
    reason = read.ok() ? "the edited text would read back differently"
                       : "the edited text fails the suite check: " + read.error().message();
    util::Logf("suite file %s written whole, not edited in place: %s", file, reason);
    return SuiteFileChange{std::move(whole->text), std::move(whole->read_back), std::move(summary),
                           false};
  }
  auto whole = CheckFile(expected);
  if (!whole.ok()) return whole.error();
  util::Logf("suite file %s written whole, not edited in place: %s", file, reason);
  return SuiteFileChange{std::move(whole->text), std::move(whole->read_back), std::move(summary),
                         false};
}

// Answers a position, not a pointer, since the same number serves the decoded suite and the text
// editor.
std::optional<size_t> IndexOf(const TestSuite& suite, const std::string& name) {
  for (size_t i = 0; i < suite.Items.size(); ++i) {
    if (suite.Items[i].Name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string ShownName(const std::string& name) {
  constexpr size_t kLongest = 100;
  bool plain = !name.empty() && name.size() <= kLongest && golang::ValidUtf8(name) &&
               name.front() != ' ' && name.back() != ' ';
  // Control bytes, DEL and the double quote force quoting. Bytes from 0x80 up do not, so valid
  // UTF-8 such as "café" is shown as it is.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '"') plain = false;
  }
  if (plain) return name;
  // The cut may split a character: 99 ASCII bytes followed by a two-byte one leave half of it at
  // byte 100, and one pop brings the text back to 99 bytes. A name with an invalid byte is cut
  // before that byte in the same way.
  std::string cut = name.substr(0, kLongest);
  while (!cut.empty() && !golang::ValidUtf8(cut)) cut.pop_back();
  return util::Sprintf("%q", cut) + (cut.size() < name.size() ? "..." : "");
}

Result<SuiteFileChange> PutCaseInFile(const std::string& file, std::string original,
                                      TestSuite stored, const std::string& name,
                                      const CaseMaker& make) {
  const std::optional<size_t> index = IndexOf(stored, name);
  TestCase made = make(index ? &stored.Items[*index] : nullptr);
  // Whatever name `make` answers, the requested one wins, so the stored case stays the one that
  // was looked up.
  made.Name = name;
  std::optional<std::string> edited;
  std::string reason;
  {
    SuiteTextEditor editor(original, stored.Items.size(),
                           index ? std::vector<size_t>{*index} : std::vector<size_t>{});
    auto after = EncodeCase(made);
    bool done = false;
    // A case that cannot be encoded leaves `done` false. If it is the new case, Finish meets the
    // same failure in CheckFile and reports it; if only the stored one fails, the file is written
    // whole.
    if (after.ok() && index) {
      auto before = EncodeCase(stored.Items[*index]);
      done = before.ok() && editor.ReplaceCase(*index, *before, *after);
    } else if (after.ok()) {
      done = editor.AppendCase(std::move(*after));
    }
    after = yaml::OutNode();  // before the edited text is made
    if (done) edited = editor.Text();
    reason = editor.reason();
  }
  // Dropped early because Finish may hold the edited text, a whole rewrite and their decoded
  // suites at once.
  original = std::string();
  std::string summary = util::Sprintf("%s case %s in suite %s", index ? "update" : "create",
                                      ShownName(name), ShownName(stored.Name));
  if (index) {
    stored.Items[*index] = std::move(made);
  } else {
    stored.Items.push_back(std::move(made));
  }
  return Finish(file, std::move(edited), std::move(reason), stored, std::move(summary));
}

Result<SuiteFileChange> RemoveCaseFromFile(const std::string& file, std::string original,
                                           TestSuite stored, const std::string& name) {
  const std::optional<size_t> index = IndexOf(stored, name);
  if (!index) return Error(util::Sprintf("testcase %s not found", name));
  std::optional<std::string> edited;
  std::string reason;
  {
    SuiteTextEditor editor(original, stored.Items.size(), {});
    if (editor.RemoveCase(*index)) edited = editor.Text();
    reason = editor.reason();
  }
  original = std::string();
  std::string summary =
      util::Sprintf("delete case %s in suite %s", ShownName(name), ShownName(stored.Name));
  // Erased only now: the editor above needed the case count and position of the original text.
  stored.Items.erase(stored.Items.begin() + static_cast<std::ptrdiff_t>(*index));
  return Finish(file, std::move(edited), std::move(reason), stored, std::move(summary));
}

Result<SuiteFileChange> UpdateSuiteInFile(const std::string& file, std::string original,
                                          TestSuite stored, const SuiteMaker& make) {
  // Cases that `make` answers are discarded; the stored ones stay in `stored` until the editor has
  // used their count.
  TestSuite updated = UpdatedSuite(make(stored), {});
  const yaml::OutNode before = EncodeSuiteFields(stored);
  const yaml::OutNode after = EncodeSuiteFields(updated);
  // Fields are compared in encoded form, where empty ones are absent. With name and spec before,
  // and name and param after, the first loop adds "param" and the second "spec", giving "param,
  // spec changed".
  std::vector<std::string> changed;
  for (size_t i = 0; i < after.keys.size(); ++i) {
    auto it = std::find(before.keys.begin(), before.keys.end(), after.keys[i]);
    if (it == before.keys.end() || !(before.values[it - before.keys.begin()] == after.values[i])) {
      changed.push_back(after.keys[i]);
    }
  }
  for (const std::string& key : before.keys) {
    if (std::find(after.keys.begin(), after.keys.end(), key) == after.keys.end()) {
      changed.push_back(key);
    }
  }
  std::optional<std::string> edited;
  std::string reason;
  {
    SuiteTextEditor editor(original, stored.Items.size(), {});
    if (editor.UpdateFields(before, after)) edited = editor.Text();
    reason = editor.reason();
  }
  original = std::string();
  // Uses the stored name, so a renaming update is summed up under the old one. Without changed
  // fields the summary ends here.
  std::string summary = "update suite " + ShownName(stored.Name);
  if (!changed.empty()) {
    std::string fields;
    for (const std::string& key : changed) fields += (fields.empty() ? "" : ", ") + key;
    summary += ": " + fields + " changed";
  }
  updated.Items = std::move(stored.Items);
  return Finish(file, std::move(edited), std::move(reason), updated, std::move(summary));
}

}  // namespace vtr::suite
