// Changes of suite files through the directory store, whose writer the git
// store shares: a change rewrites the bytes of what it changed and keeps
// every other byte, and the file always reads back as a whole rewrite of
// the changed suite would.
#include <gtest/gtest.h>

#include <random>

#include "e2e/suite_corpus.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "testing/suite_file.h"
#include "testing/writer.h"
#include "yaml/spans.h"

namespace vtr::suite {
namespace {

using testing_support::Difference;
using testing_support::DiffOf;
using testing_support::LogCapture;
using testing_support::ReadFile;
using testing_support::Rewritten;
using testing_support::TempDir;
using testing_support::WriteFile;

// Changes suite files in a temporary directory through a Writer and checks what is then on disk,
// as bytes, as a parsed suite, or both. Fixture tests seed one file, change it through the store
// and read it back. Where a test needs an expected suite, it parses the file before the change,
// because Stored reads the disk anew. The random test at the end has its own directory and store
// per corpus file and carries a model suite through fifty changes, compared with the file after
// each.
class SuiteEdits : public ::testing::Test {
 protected:
  // Replaces both the file and the store, so a table row starts without anything the row before
  // left behind. ASSERT_TRUE needs a void function and leaves only this one: after a failed Put
  // the calling test still runs on.
  void Seed(const std::string& text) {
    WriteFile(dir_.path() + "/s.yaml", text);
    store_ = NewFileWriter(dir_.path());
    ASSERT_TRUE(store_->Put(dir_.path() + "/*.yaml").ok());
  }
  std::string Text() { return ReadFile(dir_.path() + "/s.yaml"); }
  TestSuite Stored() { return ParseTestSuiteFromText(Text()); }

  // Changes case `name` of suite `suite` with `change`, as UpdateTestCase
  // does with the stored case.
  Status ChangeCase(const std::string& suite, const std::string& name,
                    const std::function<void(TestCase*)>& change) {
    // The callback gets a pointer to const, so the change works on a copy and returns it. A null
    // pointer makes the change start from an empty case. The name is set before `change` runs, so
    // `change` has the last word on it.
    return store_->PutTestCase(suite, name, [&](const TestCase* stored) {
      TestCase changed = stored ? *stored : TestCase();
      changed.Name = name;
      change(&changed);
      return changed;
    });
  }

  // Declared before store_, so the writer is destroyed first, while the directory object still
  // exists.
  TempDir dir_;
  std::unique_ptr<Writer> store_;
};

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` must be unique or come first in the text. When it
  // is missing, the check fails but the text comes back unchanged, because a function that returns
  // a value cannot use ASSERT.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(SuiteEdits, AChangedFieldRewritesOnlyItsValueInTheFilesStyle) {
  const std::string kFile =
      "name: s   # the suite\n"
      "items:\n"
      "  - name: a\n"
      "    request:\n"
      "      api: \"/orders\"  # main\n"
      "      method: 'POST'\n"
      "      header: {Accept: json, X-Trace: \"on\"}\n"
      "      body: |\n"
      "        line one\n"
      "        line two\n"
      "    expect:\n"
      "      statusCode: 200\n"
      "      verify:\n"
      "        - a == 1\n"
      "        - b == 2\n"
      "\n"
      "  - name: b\n"
      "    request:\n"
      "      api: /b\n";
  struct FieldCase {
    const char* what;
    std::function<void(TestCase*)> change;
    const char* from;  // the file changes only there
    // Replacement for `from`, trailing comments included. When the api value becomes the two lines
    // /a and /b, the comment stays on the key's line after the block sign, the sign is |- because
    // the value has no final line break, and the lines sit at 8 spaces, two deeper than api at 6.
    const char* to;
  } kCases[] = {
      {"double quotes and the comment after it stay",
       [](TestCase* c) { c->Request.API = "/orders/1"; }, "\"/orders\"  # main",
       "\"/orders/1\"  # main"},
      {"single quotes stay", [](TestCase* c) { c->Request.Method = "PUT"; }, "'POST'", "'PUT'"},
      {"a value in a flow mapping keeps its quotes",
       [](TestCase* c) { c->Request.Header["X-Trace"] = "off"; }, "\"on\"", "\"off\""},
      {"a text that needs quotes in a flow mapping gets them",
       [](TestCase* c) { c->Request.Header["Accept"] = "a, b"; }, "json", "'a, b'"},
      {"a number", [](TestCase* c) { c->Expect.StatusCode = 201; }, "200", "201"},
      {"one line of a list", [](TestCase* c) { c->Expect.Verify[1] = "b >= 3"; }, "b == 2",
       "b >= 3"},
      {"a literal block becomes one line", [](TestCase* c) { c->Request.Body.Value = "short"; },
       "|\n        line one\n        line two", "short"},
      {"one line becomes a literal block", [](TestCase* c) { c->Request.API = "/a\n/b"; },
       "\"/orders\"  # main", "|-  # main\n        /a\n        /b"},
      {"a new key goes after the one before it", [](TestCase* c) { c->Request.Form["k"] = "v"; },
       "      body: |", "      form:\n        k: v\n      body: |"},
      {"a removed key takes its line", [](TestCase* c) { c->Request.Method.clear(); },
       "      method: 'POST'\n", ""},
      {"a longer list is written below its key",
       [](TestCase* c) { c->Expect.Verify.push_back("c == 3"); }, "        - b == 2\n",
       "        - b == 2\n        - c == 3\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Seed(kFile);
    TestSuite expected = Stored();
    c.change(&expected.Items[0]);
    // Created after Seed and anew for each row, so that it holds only what this change logs.
    LogCapture log;
    ASSERT_TRUE(ChangeCase("s", "a", c.change).ok());
    EXPECT_EQ(Text(), Replaced(kFile, c.from, c.to));
    // Matching bytes alone would not tell an in-place edit from a whole rewrite that came out the
    // same, so the log must not mention one.
    EXPECT_EQ(log.Lines().find("written whole"), std::string::npos) << log.Lines();
    EXPECT_EQ(*Parse(Text()), Rewritten(expected));
  }
}

TEST_F(SuiteEdits, ANewCaseFollowsTheLastInTheFilesLayout) {
  TestCase added;
  added.Name = "new";
  added.Request.API = "/new";
  added.Request.Header["A"] = "b";
  added.Expect.Verify = {"ok"};
  struct Layout {
    const char* what;
    const char* text;
    // The exact bytes put in, separators included. Where blank lines set the cases apart, it
    // begins with one. The CRLF file ends without a line break, so there the addition starts with
    // the break that was lacking and ends without one, as the file did.
    const char* added;
    const char* before = nullptr;  // what the new case goes in front of (none: the end)
  } kLayouts[] = {
      {"two spaces, cases set apart by blank lines",
       "name: s\nitems:\n  - name: a\n    request:\n      api: /a\n\n  - name: b\n    request:\n"
       "      api: /b\n# the end\n",
       "\n  - name: new\n    request:\n      api: /new\n      header:\n        A: b\n"
       "    expect:\n      verify:\n        - ok\n",
       "# the end"},
      {"not indented lists, three spaces",
       "name: s\nitems:\n- name: a\n  request:\n     api: /a\n  expect:\n     verify:\n     - x\n",
       "- name: new\n  request:\n     api: /new\n     header:\n        A: b\n  expect:\n"
       "     verify:\n     - ok\n"},
      {"four spaces after the dash",
       "name: s\nitems:\n    -   name: a\n        request:\n            api: /a\n",
       "    -   name: new\n        request:\n            api: /new\n            header:\n"
       "                A: b\n        expect:\n            verify:\n                -   ok\n"},
      {"the store's own layout: what a whole rewrite writes",
       "#!vetrace\nname: s\nitems:\n    - name: a\n      request:\n        api: /a\n",
       "    - name: new\n      request:\n        api: /new\n        header:\n            A: b\n"
       "      expect:\n        verify:\n            - ok\n"},
      {"CRLF and no final line break",
       "name: s\r\nitems:\r\n  - name: a\r\n    request:\r\n      api: /a",
       "\r\n  - name: new\r\n    request:\r\n      api: /new\r\n      header:\r\n        A: b\r\n"
       "    expect:\r\n      verify:\r\n        - ok"},
      {"a byte order mark",
       "\xEF\xBB\xBFname: s\nitems:\n  - name: a\n    request:\n      api: /a\n",
       "  - name: new\n    request:\n      api: /new\n      header:\n        A: b\n"
       "    expect:\n      verify:\n        - ok\n"},
      {"a suite without cases gets its items list",
       "#!vetrace\nname: s  # no cases yet\napi: http://x\n",
       "items:\n    - name: new\n      request:\n        api: /new\n        header:\n"
       "            A: b\n      expect:\n        verify:\n            - ok\n"},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    Seed(layout.text);
    const std::string before = Text();
    TestSuite expected = Stored();
    expected.Items.push_back(added);
    ASSERT_TRUE(store_->CreateTestCase("s", added).ok());
    std::string want = before;
    // Builds the expected text from the old one by a single insertion, so a change to any other
    // byte fails. A `before` that is not in the text would give npos and make insert throw.
    want.insert(layout.before ? want.find(layout.before) : want.size(), layout.added);
    EXPECT_EQ(Text(), want);
    EXPECT_EQ(*Parse(Text()), Rewritten(expected));
  }
}

TEST_F(SuiteEdits, ARemovedCaseTakesTheCommentLinesAboveIt) {
  const char* kFile =
      "name: s\n"
      "items:\n"
      "  # first\n"
      "  - name: a\n"
      "    request: {api: /a}\n"
      "\n"
      "  # second\n"
      "  # (two lines)\n"
      "  - name: b\n"
      "    request: {api: /b}\n"
      "\n"
      "  - name: c\n"
      "    request: {api: /c}\n"
      "# after the cases\n";
  struct Removal {
    const char* name;
    // The bytes that go with the case. Cases a and b take the blank line after them; c is the
    // last, so it takes the blank line before it, and the comment at the end of the file stays.
    const char* removed;
  } kRemovals[] = {
      {"a", "  # first\n  - name: a\n    request: {api: /a}\n\n"},
      {"b", "  # second\n  # (two lines)\n  - name: b\n    request: {api: /b}\n\n"},
      {"c", "\n  - name: c\n    request: {api: /c}\n"},
  };
  for (const auto& r : kRemovals) {
    SCOPED_TRACE(r.name);
    Seed(kFile);
    TestSuite expected = Stored();
    ASSERT_TRUE(RemoveCase(&expected, r.name));
    ASSERT_TRUE(store_->DeleteTestCase("s", r.name).ok());
    // The removed text for a and the text that follows it both begin with two spaces, # and a
    // space, so the same removal can be reported up to four bytes later. The length is the same in
    // either reading, which is why sizes are compared.
    Difference d = DiffOf(kFile, Text());
    EXPECT_EQ(d.added, "");
    // The difference may slide within equal lines; what is gone is that.
    EXPECT_EQ(d.removed.size(), std::string(r.removed).size()) << Text();
    EXPECT_EQ(*Parse(Text()), Rewritten(expected));
  }
  // With its last case gone the items key goes too, instead of staying behind with an empty value,
  // and the api field below it is kept.
  Seed("name: s\nitems:\n  - name: only\n    request:\n      api: /only\napi: http://x\n");
  ASSERT_TRUE(store_->DeleteTestCase("s", "only").ok());
  EXPECT_EQ(Text(), "name: s\napi: http://x\n");
}

TEST_F(SuiteEdits, SuiteFieldsChangeInPlaceAndCasesStayAsTheyAre) {
  const char* kFile =
      "#!vetrace\n"
      "name: s\n"
      "api: http://old  # where it runs\n"
      "param:\n"
      "  a: \"1\"\n"
      "items:\n"
      "  - name: a\n"
      "    request: {api: /a}\n";
  Seed(kFile);
  TestSuite given = Stored();
  given.API = "http://new";
  given.Param["b"] = "2";
  given.Spec.Kind = "grpc";
  given.Items.clear();  // an update never changes cases
  ASSERT_TRUE(store_->UpdateSuite(given).ok());
  // New fields are not simply appended: spec lands between api and param, and b goes below a with
  // the same indentation and quotes.
  EXPECT_EQ(Text(),
            "#!vetrace\n"
            "name: s\n"
            "api: http://new  # where it runs\n"
            "spec:\n"
            "  kind: grpc\n"
            "param:\n"
            "  a: \"1\"\n"
            "  b: \"2\"\n"
            "items:\n"
            "  - name: a\n"
            "    request: {api: /a}\n");
}

TEST_F(SuiteEdits, AByteOrderMarkStaysWhereFieldsAreAddedAndRemoved) {
  // The mark takes three bytes, so the first key starts at offset 3. In the literal, the last
  // escape ends at the n of name because n is no hex digit; a key beginning with a to f would be
  // read into it.
  Seed("\xEF\xBB\xBFname: s\napi: http://old\n");
  TestSuite given = Stored();
  given.Name = "s";
  given.API.clear();
  given.Param["p"] = "v";
  ASSERT_TRUE(store_->UpdateSuite(given).ok());
  EXPECT_EQ(Text(), "\xEF\xBB\xBFname: s\nparam:\n    p: v\n");
}

TEST_F(SuiteEdits, WhatCannotBeEditedInPlaceIsWrittenWholeAndSaysWhy) {
  struct Whole {
    const char* what;
    const char* text;
    const char* reason;
  } kWhole[] = {
      {"items in flow style", "name: s\nitems: [{name: a, request: {api: /a}}]\n",
       "its items list is in flow style"},
      {"a case that shares an anchor",
       "name: s\nitems:\n  - name: a\n    request: &r {api: /a}\n  - name: b\n    request: *r\n",
       "the case shares an anchor with another part"},
  };
  for (const auto& w : kWhole) {
    SCOPED_TRACE(w.what);
    Seed(w.text);
    TestSuite expected = Stored();
    // Only the first case changes. In the anchor row b uses the same request through *r, yet must
    // still read back with /a.
    expected.Items[0].Request.API = "/changed";
    LogCapture log;
    ASSERT_TRUE(ChangeCase("s", "a", [](TestCase* c) { c->Request.API = "/changed"; }).ok());
    EXPECT_NE(log.Lines().find("suite file " + dir_.path() +
                               "/s.yaml written whole, not edited "
                               "in place: " +
                               w.reason),
              std::string::npos)
        << log.Lines();
    EXPECT_EQ(*Parse(Text()), Rewritten(expected));
    // rfind with position 0 tests only the start of the text. Neither seed has the #!vetrace line,
    // so its presence shows that the store wrote the file anew.
    EXPECT_EQ(Text().rfind("#!vetrace\n", 0), 0u);
  }
}

// ---- Random changes of the corpus -------------------------------------------

// A text from a pool that holds what needs quoting, several lines, or
// nothing.
std::string RandomText(std::mt19937& random) {
  // Without quotes, 123, true and null could read back as other types, #hash as a comment, and the
  // space at the end of "trailing " would be lost.
  static const char* const kTexts[] = {
      "plain",       "with space", "123",     "true",         "a: b",       "#hash",
      "multi\nline", "trailing ",  "'quote'", "\"dq\"",       "{{ .x.y }}", "ünïcödé",
      "- dash",      "[x]",        "null",    "two\nlines\n", "x > 0 && y", "/path/{{ .id }}"};
  return kTexts[std::uniform_int_distribution<size_t>(0, std::size(kTexts) - 1)(random)];
}

// Changes one field of `c` at random.
void ChangeAField(TestCase* c, std::mt19937& random) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  static const char* const kMethods[] = {"", "GET", "POST", "PUT", "DELETE"};
  static const char* const kKeys[] = {"H-0", "H-1", "Content-Type", "x: y", "#k", "2"};
  // The argument has to equal the number of cases below: a smaller one leaves the last of them
  // unvisited, a larger one adds draws that change nothing.
  switch (pick(12)) {
    case 0: c->Request.API = "/r/" + std::to_string(pick(1000)); break;
    case 1: c->Request.Method = kMethods[pick(5)]; break;
    case 2: {
      std::string key = kKeys[pick(6)];
      // Erases in one of three draws. Erasing an absent key does nothing, so a step may hand the
      // store a case equal to the stored one.
      if (pick(3) == 0) {
        c->Request.Header.erase(key);
      } else {
        c->Request.Header[key] = RandomText(random);
      }
      break;
    }
    case 3: c->Request.Query["q" + std::to_string(pick(2))] = RandomText(random); break;
    case 4: c->Request.Body = RequestBody{pick(3) == 0 ? "" : RandomText(random), false}; break;
    case 5: c->Expect.StatusCode = pick(2) ? 200 + pick(5) : 0; break;
    case 6:
      if (!c->Expect.Verify.empty() && pick(2)) {
        c->Expect.Verify.pop_back();
      } else {
        c->Expect.Verify.push_back(RandomText(random));
      }
      break;
    case 7: c->Expect.Body = RandomText(random); break;
    case 8: c->Request.Cookie["c"] = RandomText(random); break;
    case 9: c->Expect.BodyFieldsExpect["f" + std::to_string(pick(2))] = pick(1000); break;
    case 10: c->ID = pick(2) ? "id-" + std::to_string(pick(10)) : ""; break;
    case 11:
      if (pick(2)) {
        c->Before = Job{{RandomText(random)}};
      } else {
        c->Before.reset();
      }
      break;
  }
}

// The bytes of each case and top-level field of `text`, to find them again.
std::vector<std::string> Parts(const std::string& text, size_t cases) {
  auto tree = yaml::ParseSpans(text, [](size_t) { return false; });
  EXPECT_TRUE(tree.ok());
  std::vector<std::string> parts;
  // A suite without an items list gives no parts, and the count below is then not checked.
  if (!tree.ok() || tree->items() == yaml::SpanTree::kNone) return parts;
  for (uint32_t child : tree->node(tree->items()).children) {
    const auto& node = tree->node(child);
    parts.push_back(text.substr(node.start, node.end - node.start));
  }
  // The caller pairs part k with case k, so the counts must agree.
  EXPECT_EQ(parts.size(), cases);
  return parts;
}

TEST(SuiteEditsRandom, EveryChangeReadsBackAsAWholeRewriteAndKeepsTheUntouchedCases) {
  // A fixed seed repeats the same draws in each run with the same standard library, so a failing
  // step can be reached again. Adding a draw anywhere shifts the later ones.
  std::mt19937 random(20261226);
  int changes = 0;
  for (int variant = 0; variant < 4; ++variant) {
    for (const auto& file : testing_support::SuiteCorpus(variant)) {
      SCOPED_TRACE(file.file + " " + testing_support::kCorpusVariantNames[variant]);
      TempDir dir;
      const std::string path = dir.path() + "/" + file.file;
      WriteFile(path, file.text);
      auto store = NewFileWriter(dir.path());
      ASSERT_TRUE(store->Put(dir.path() + "/*.yaml").ok());
      TestSuite expected = ParseTestSuiteFromText(file.text);
      ASSERT_EQ(expected.Name, file.suite);
      // The original bytes of each case, while no change touched it.
      std::vector<std::optional<std::string>> untouched;
      // Entry k belongs to expected.Items[k], so a branch that adds or erases a case must do so in
      // both lists. An empty entry marks a case that was changed or added, whose bytes are not
      // checked.
      for (auto& part : Parts(file.text, expected.Items.size())) untouched.push_back(part);
      for (int step = 0; step < 50; ++step, ++changes) {
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const std::string before = ReadFile(path);
        LogCapture log;
        // Without cases there is nothing to change or remove, so 6 forces an addition. Otherwise 0
        // to 5 change a case, 6 and 7 add one, 8 removes one and 9 changes the suite's fields.
        const int kind = expected.Items.empty() ? 6 : pick(10);
        if (kind < 6) {  // change a field of a case
          const size_t k = static_cast<size_t>(pick(static_cast<int>(expected.Items.size())));
          TestCase changed = expected.Items[k];
          ChangeAField(&changed, random);
          Status done = store->UpdateTestCase(file.suite, changed);
          ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << before;
          expected.Items[k] = changed;
          untouched[k].reset();
        } else if (kind < 8) {  // a new case
          TestCase added;
          // The step number keeps the names of cases added to one file from clashing.
          added.Name = "new-" + std::to_string(step);
          added.Request.API = "/new";
          ChangeAField(&added, random);
          Status done = store->CreateTestCase(file.suite, added);
          ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << before;
          expected.Items.push_back(added);
          untouched.emplace_back();
        } else if (kind < 9) {  // a case removed
          const size_t k = static_cast<size_t>(pick(static_cast<int>(expected.Items.size())));
          Status done = store->DeleteTestCase(file.suite, expected.Items[k].Name);
          ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << before;
          expected.Items.erase(expected.Items.begin() + static_cast<std::ptrdiff_t>(k));
          untouched.erase(untouched.begin() + static_cast<std::ptrdiff_t>(k));
        } else {  // the suite's own fields
          TestSuite given = expected;
          given.API = "http://host-" + std::to_string(pick(100));
          if (pick(2)) given.Param["p" + std::to_string(pick(3))] = RandomText(random);
          Status done = store->UpdateSuite(given);
          ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << before;
          expected = UpdatedSuite(given, expected.Items);
        }
        const std::string text = ReadFile(path);
        auto read = Parse(text);
        ASSERT_TRUE(read.ok()) << read.error().message() << "\n" << text;
        // Compared after every step, and ASSERT ends the test at the first mismatch, so later
        // changes are not built on a file that already differs.
        ASSERT_EQ(*read, Rewritten(expected)) << "step " << step << "\n" << text;
        // Files not marked in_place may be written whole, so only the read-back checks above apply
        // to them.
        if (!file.in_place) continue;
        ASSERT_EQ(log.Lines().find("written whole"), std::string::npos)
            << "change " << kind << " at step " << step << ": " << log.Lines() << "\n"
            << before << "\n----\n"
            << text;
        // Searches the whole text rather than a remembered offset, since earlier changes move the
        // cases that follow.
        for (size_t k = 0; k < untouched.size(); ++k) {
          if (untouched[k]) {
            ASSERT_NE(text.find(*untouched[k]), std::string::npos)
                << "case " << expected.Items[k].Name << " lost its bytes at step " << step << "\n"
                << text;
          }
        }
      }
    }
  }
  // Four variants, six corpus files and fifty steps make 1200. The count catches a corpus that
  // comes back empty or short, and must be raised when a file is added.
  EXPECT_EQ(changes, 4 * 6 * 50);
}

}  // namespace
}  // namespace vtr::suite
