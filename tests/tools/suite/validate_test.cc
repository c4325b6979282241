// vtr-suite validate: the exact place and text of each problem, run on the
// built tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace vtr {
namespace {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// The tests run the built program as a process of its own, so they see its output and exit status
// just as a shell would.
std::string Tool() { return testing_support::BinaryDir() + "/vtr-suite"; }

// Replaces every "F" at the start of a line of `expected` by `file`.
std::string WithFile(const std::string& expected, const std::string& file) {
  std::string out;
  size_t start = 0;
  while (start < expected.size()) {
    size_t end = expected.find('\n', start);
    // The piece keeps its line break, so joining the pieces gives the text back unchanged: for "F:
    // ok\n" the break is at 5, and 5 - 0 + 1 takes all 6 characters. A last line without a break
    // is taken up to the end.
    std::string line =
        expected.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    // The character after the F must be a colon or a blank, so a line that merely begins with a
    // word in F is left alone. substr(1) drops the letter and keeps that character.
    if (line.starts_with("F:") || line.starts_with("F ")) line = file + line.substr(1);
    out += line;
    // Must come before the step below: npos + 1 wraps to 0, and the loop would begin again at the
    // first line without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// One row of the table: a suite text, and the whole standard output and exit status that
// validating it must give. The pointers refer to string literals, so gtest can copy rows freely.
struct Case {
  // Shown in failure messages only; gtest numbers the table's tests by their index, so the name
  // need not be unique or an identifier.
  const char* name;
  // Written to the file byte for byte. Line and column numbers in the expected text count from 1
  // in this string, so adding a line here moves the positions after it.
  const char* yaml;
  // Compared as a whole, so the order of the problems counts as well as their text. "DIR/" stands
  // for the temporary directory, for messages that name another file in it.
  const char* expected;  // "F" stands for the file
  // In this table 1 goes with a reported error and 0 with a file that is fine or has warnings
  // alone.
  int status;
};

// A file of the suite format with one case "c" whose request is at line 3.
#define ONE_CASE(REQUEST) "name: s\nitems:\n  - name: c\n    request:\n      api: /a\n" REQUEST

const Case kCases[] = {
    // What the suite reader refuses, at the place of the problem.
    {"yaml error keeps the reader's text, placed where it was found",
     "name: s\nitems:\n  - name: c\n    request:\n      api: /a\n     method: GET\n",
     "F:6:6: yaml: line 2: did not find expected key\n", 1},
    {"decoding error", "name: s\nitems: {a: 1}\n",
     "F:2: line 2: cannot unmarshal !!map into []suite.TestCase\n", 1},
    {"duplicate name at the second case",
     "name: s\nitems:\n  - name: c\n    request: {api: /}\n  - name: c\n    request: {api: /}\n",
     "F:5:5: having duplicated name 'c'\n", 1},
    {"schema: every violation at its field",
     ONE_CASE("      method: get\n      extra: 1\n  - name: d\n    request: {}\n"),
     "F:6:7: items.0.request.method: Failed to match against any enum values.\n"
     "F:7:7: items.0.request: Object contains a property that could not be validated using "
     "'properties' or 'additionalProperties' constraints: 'extra'.\n"
     "F:9:5: items.1.request: Missing required property 'api'.\n",
     1},

    // Templates, parsed and escaped as a run renders them.
    {"every rendered field's template",
     "name: s\napi: 'http://x/{{ .a'\nparam:\n  p: '{{ end }}'\nitems:\n  - name: c\n    request:\n"
     "      api: '/{{ nosuch }}'\n      header:\n        H: '{{ .a }'\n      body: '{{ if }}'\n"
     "      form:\n        f: '{{ 1 | nosuch }}'\n    expect:\n      bodyFieldsExpect:\n"
     "        '{{ .k': 1\n        v: '{{ .v'\n    before:\n      items:\n        - '{{ nosuch }} "
     "== 1'\n",
     "F:2:1: api: template: base api:1: unclosed action\n"
     "F:4:3: param.p: template: parameter:1: unexpected {{end}}\n"
     "F:8:7: case \"c\": request.api: template: api:1: function \"nosuch\" not defined\n"
     "F:10:9: case \"c\": request.header.H: template: header:1: unexpected \"}\" in operand\n"
     "F:11:7: case \"c\": request.body: template: body:1: missing value for if\n"
     "F:13:9: case \"c\": request.form.f: template: form:1: function \"nosuch\" not defined\n"
     "F:16:9: case \"c\": expect.bodyFieldsExpect.{{ .k: template: bodyFieldsExpect key:1: "
     "unclosed action\n"
     "F:17:9: case \"c\": expect.bodyFieldsExpect.v: template: bodyFieldsExpect value:1: unclosed "
     "action\n"
     "F:20:11: case \"c\": before.items.0: template: job:1: function \"nosuch\" not defined\n",
     1},
    {"escaping error of a body that ends inside an attribute",
     ONE_CASE("      body: '<a href=\"{{ .param.x }}'\n"),
     "F:6:7: case \"c\": request.body: html/template:body: ends in a non-text context: {stateURL "
     "delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}\n",
     1},
    {"a body file that cannot be read", ONE_CASE("      bodyFromFile: missing.json\n"),
     "F:6:7: case \"c\": request.bodyFromFile: open DIR/missing.json: no such file or directory\n",
     1},

    // Expressions, compiled as the runners compile them.
    {"verify and conditional verify",
     ONE_CASE("    expect:\n      verify:\n        - data.ok\n        - len(data.items) > 0\n"
              "        - data[0].id == 1\n      conditionalVerify:\n        - condition: [nosuch]\n"
              "          verify: ['data.ok == true', 'data.ok ==']\n"),
     "F:8:11: case \"c\": expect.verify.0: expression: expected bool, but got interface {}\n"
     "F:12:23: case \"c\": expect.conditionalVerify.0.condition.0: expression: unknown name nosuch "
     "(1:1)\n"
     "     | nosuch\n     | ^\n"
     "F:13:39: case \"c\": expect.conditionalVerify.0.verify.1: expression: unexpected token EOF "
     "(1:10)\n"
     "     | data.ok ==\n     | .........^\n",
     1},
    {"gRPC verify sees the list of responses",
     "name: s\napi: localhost:1\nspec:\n  rpc: {serverReflection: true}\nitems:\n  - name: c\n"
     "    request: {api: /a.B/C}\n    expect:\n      verify: ['data[0].id == 1', 'data.id == 1']\n",
     "F:9:35: case \"c\": expect.verify.1: expression: array elements can only be selected using "
     "an "
     "integer (got string) (1:6)\n     | data.id == 1\n     | .....^\n",
     1},
    {"job items see ctx and current",
     ONE_CASE("    before:\n      items: ['ctx.token != \"\"', 'current.x == 1 +']\n"
              "    after:\n      items: ['current.id', 'nosuch()', 'x = {{ .param.p }}']\n"),
     "F:7:34: case \"c\": before.items.1: expression: unexpected token EOF (1:16)\n"
     "     | current.x == 1 +\n     | ...............^\n"
     "F:9:29: case \"c\": after.items.1: expression: unknown name nosuch (1:1)\n"
     "     | nosuch()\n     | ^\n",
     1},

    {"a name that is no earlier case",
     "name: s\nparam:\n  token: t\nitems:\n  - name: create-post\n    request: {api: /p}\n"
     "  - name: get\n    request:\n      api: '/p/{{ .create_post.id }}'\n"
     "      header:\n        X-Next: '{{ (index . \"later\").id }}{{ .token }}'\n"
     "  - name: later\n    request: {api: /l}\n",
     "F:9:7: case \"get\": request.api: reads \"create_post\", which is no earlier case of the "
     "suite; did you mean \"create-post\"?\n"
     "F:11:9: case \"get\": request.header.X-Next: reads \"later\", which is no earlier case of "
     "the "
     "suite (cases run in file order: it comes later)\n"
     "F:11:9: case \"get\": request.header.X-Next: reads \"token\", which is no earlier case of "
     "the "
     "suite (a parameter: write .param.token)\n",
     1},

    // Warnings: each trap once.
    {"escaping of a value in a body",
     "name: s\nparam:\n  q: 'a < b'\nitems:\n  - name: c\n    request:\n      api: /a\n"
     "      body: '{\"q\": \"{{ .param.q }}\"}'\n",
     "F:3:3: warning[html-escape]: param.q: HTML escaping changes what is sent: `a < b` is sent as "
     "`a &lt; b`; "
     "write such characters in the template text rather than through an action, or in JSON as "
     "\\u003c \\u003e \\u0026 \\u002b \\u0022 \\u0027 (docs/suite-format.md, Escaping)\n"
     "F:8:7: warning[html-escape]: case \"c\": request.body: HTML escaping changes what is sent: "
     "`{\"q\": \"a < "
     "b\"}` "
     "is sent as `{\"q\": \"a &amp;lt; b\"}`; write such characters in the template text rather "
     "than "
     "through an action, or in JSON as \\u003c \\u003e \\u0026 \\u002b \\u0022 \\u0027 "
     "(docs/suite-format.md, Escaping)\n"
     "F: ok, 2 warnings\n",
     0},
    {"toJson in a body, inside a string and not",
     ONE_CASE("      body: '{\"a\": {{ .param.x | toJson }}}'\n      form:\n        f: '\"{{ "
              "toPrettyJson .param.x }}\"'\n"),
     "F:6:7: warning[json-escaped]: case \"c\": request.body: the result of toJson is "
     "HTML-escaped: its quotes "
     "reach the API as &#34; (and <, >, &, + as &lt; &gt; &amp; &#43;); build the JSON in the "
     "template text instead, as {\"name\": \"{{ .user.name }}\"}\n"
     "F:8:9: warning[json-in-string]: case \"c\": request.form.f: a toJson result inside a JSON "
     "string: its quotes "
     "end the string, and HTML escaping sends them as &#34;; leave the action out of quotes and "
     "build the JSON in the template text, as {\"name\": \"{{ .user.name }}\"}\n"
     "F: ok, 2 warnings\n",
     0},
    {"a secret in an address",
     "name: s\nitems:\n  - name: c\n    request:\n      api: 'https://x/?key={{ secretValue \"k\" "
     "}}'\n",
     "F:5:7: warning[secret-in-address]: case \"c\": request.api: a secret in an address: the URL "
     "escaper rewrites "
     "characters of it (a value it does not take for an address becomes \"#ZgotmplZ\") and "
     "addresses show in logs and reports; send the secret in a header\n"
     "F: ok, 1 warning\n",
     0},
    {"template syntax in fields never rendered",
     ONE_CASE("      query:\n        q: '{{ .param.q }}'\n        v: {value: '{{ .x }}'}\n"
              "      cookie:\n        k: '{{ .x }}'\n    expect:\n      header:\n        H: '{{ .x "
              "}}'\n"),
     "F:7:9: warning[never-rendered]: case \"c\": request.query.q: template syntax in a field that "
     "is never "
     "rendered: it is sent as written, braces included\n"
     "F:8:9: warning[never-rendered]: case \"c\": request.query.v: template syntax in a field that "
     "is never "
     "rendered: it is sent as written, braces included\n"
     "F:10:9: warning[never-rendered]: case \"c\": request.cookie.k: template syntax in a field "
     "that is never "
     "rendered: it is sent as written, braces included\n"
     "F:13:9: warning[never-rendered]: case \"c\": expect.header.H: template syntax in a field "
     "that is never "
     "rendered: it is compared as written, braces included\n"
     "F: ok, 4 warnings\n",
     0},
    {"query values that are not text",
     ONE_CASE("      query:\n        limit: 10\n        all: true\n        ok: '1'\n"),
     "F:7:9: warning[query-not-text]: case \"c\": request.query.limit: a query value that is not "
     "text is sent "
     "empty: quote it, as limit: \"10\"\n"
     "F:8:9: warning[query-not-text]: case \"c\": request.query.all: a query value that is not "
     "text is sent "
     "empty: quote it, as all: \"true\"\n"
     "F: ok, 2 warnings\n",
     0},
    {"a case named param", "name: s\nitems:\n  - name: param\n    request: {api: /a}\n",
     "F:3:5: warning[case-named-param]: case \"param\": name: a case named \"param\": later cases "
     "cannot read its "
     "response, since .param holds the suite parameters; rename it\nF: ok, 1 warning\n",
     0},

    // A suite using every feature correctly: nothing to say.
    {"clean file",
     "#!vetrace\nname: s\napi: '{{ env \"BASE\" | default \"http://localhost:8080\" }}/'\nparam:\n"
     "  user: alice\nitems:\n  - name: login\n    request:\n      api: /login\n      method: POST\n"
     "      header:\n        Content-Type: application/json\n"
     "      body: '{\"user\": \"{{ .param.user }}\", \"n\": {{ add 1 2 }}}'\n"
     "    expect:\n      bodyFieldsExpect:\n        user: '{{ .param.user }}'\n"
     "      verify:\n        - data.token != \"\"\n      conditionalVerify:\n"
     "        - condition: ['data.admin == true']\n          verify: ['len(data.roles) > 0']\n"
     "  - name: me\n    request:\n      api: /me\n      header:\n"
     "        Authorization: 'Bearer {{ .login.token }}'\n      query:\n        full: 'true'\n"
     "      form:\n        a: '{{ .login.id }}'\n    before:\n      items: ['sleep(\"1ms\")']\n"
     "    after:\n      items: ['current.id > 0', 'x{{ .login.id }}']\n",
     "F: ok\n", 0},
};

// Holds no state of its own; it exists to hand a row of kCases to the test body through GetParam.
class SuiteToolValidate : public ::testing::TestWithParam<Case> {};

// Writes the row's suite into a directory of its own, runs the tool on it, turns the placeholders
// of the expected text into real paths and compares. The paths differ from run to run, which is
// why the table cannot contain them.
TEST_P(SuiteToolValidate, ReportsAtTheField) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string file = dir.path() + "/s.yaml";
  WriteFile(file, c.yaml);
  std::string out, err;
  // Standard error is kept apart from the compared output and is printed only when that comparison
  // fails, to help explain it.
  int status = RunCommand({Tool(), "validate", file}, &out, &err);
  std::string expected = WithFile(c.expected, file);
  // Replaces the three letters and leaves the slash, so "open DIR/missing.json" becomes "open
  // /t/missing.json" for a directory /t. The search starts from the front each time, so the loop
  // ends only if the directory's own path does not bring in "DIR/" again.
  for (size_t at; (at = expected.find("DIR/")) != std::string::npos;)
    expected.replace(at, 3, dir.path());
  // EXPECT rather than ASSERT, so that a wrong text does not hide a wrong status.
  EXPECT_EQ(out, expected) << c.name << "\n" << err;
  EXPECT_EQ(status, c.status) << c.name;
}

// Makes a separate test of each row; a new row in kCases needs no other change to be run.
INSTANTIATE_TEST_SUITE_P(Table, SuiteToolValidate, ::testing::ValuesIn(kCases));

// Runs the tool on several files at once, where the outcome of one must neither stop nor hide that
// of the others.
TEST(SuiteToolValidateRun, ReportsEachFileAndFailsOnAnyError) {
  TempDir dir;
  const std::string good = dir.path() + "/good.yaml";
  const std::string dup = dir.path() + "/dup.yaml";
  // The first line is a comment to YAML, so a suite that starts with it must still be read as
  // usual.
  WriteFile(good, "#!vetrace\nname: s\nitems:\n- name: a\n  request:\n    api: /a\n");
  WriteFile(dup,
            "name: s\nitems:\n- name: a\n  request: {api: /}\n- name: a\n  request: {api: /}\n");

  // Shared by the calls below; each comparison expects the output of the latest call alone.
  std::string out;
  EXPECT_EQ(RunCommand({Tool(), "validate", good}, &out), 0);
  EXPECT_EQ(out, good + ": ok\n");

  // The error in dup comes between a good file and a missing one: reports follow the order of the
  // arguments, the file after the error is still looked at, and a single failure is enough for
  // status 1. The missing file has no position, so its message follows the path directly.
  EXPECT_EQ(RunCommand({Tool(), "validate", good, dup, dir.path() + "/none.yaml"}, &out), 1);
  EXPECT_EQ(out, good + ": ok\n" + dup + ":5:3: having duplicated name 'a'\n" + dir.path() +
                     "/none.yaml: open " + dir.path() + "/none.yaml: no such file or directory\n");

  // Asking for help counts as success, and the text has to mention the command.
  EXPECT_EQ(RunCommand({Tool(), "--help"}, &out), 0);
  EXPECT_NE(out.find("validate"), std::string::npos) << out;
}

// Input nested far beyond the limit must end in an ordinary error and status 1, not in a crash
// from recursion that goes too deep.
TEST(SuiteToolValidateRun, DeepNestingIsRefusedAsTheReaderRefusesIt) {
  TempDir dir;
  const std::string file = dir.path() + "/deep.yaml";
  // The brackets are balanced, so depth is what gets refused: 100000 levels against a limit of
  // 1000. They stand on the third line, which the message names.
  WriteFile(file,
            "name: s\nparam:\n  x: " + std::string(100000, '[') + std::string(100000, ']') + "\n");
  std::string out;
  EXPECT_EQ(RunCommand({Tool(), "validate", file}, &out), 1);
  EXPECT_EQ(out, file + ": yaml: line 3: nesting deeper than 1000 levels\n");
}

// Given a directory, the tool checks the suites in it, and it can then compare them with one
// another. The same two files are run under different options, so a change of status comes from
// the options alone.
TEST(SuiteToolValidateRun, DirectoriesSharedNamesAndStrict) {
  TempDir dir;
  const std::string a = dir.path() + "/a.yaml";
  const std::string b = dir.path() + "/b.yaml";
  WriteFile(a, "name: same\n");
  WriteFile(b, "# another file\nname: same\n");
  // Gets no line in the output below: a file without the .yaml ending is passed over rather than
  // reported as a broken suite.
  WriteFile(dir.path() + "/notes.txt", "not a suite");
  std::string out;
  // A warning alone leaves the status at 0 unless --strict is given.
  EXPECT_EQ(RunCommand({Tool(), "validate", dir.path()}, &out), 0);
  // The files come in name order, so the clash is reported once, at the later file b, and names
  // the earlier file a.
  EXPECT_EQ(out, a + ": ok\n" + b +
                     ":2:1: warning[shared-suite-name]: name: suite name \"same\" is used by " + a +
                     " too; a store keeps one suite per name\n" + b + ": ok, 1 warning\n");
  // The same files and the same warning as above, now counted as a failure.
  EXPECT_EQ(RunCommand({Tool(), "validate", "--strict", dir.path()}, &out), 1);
  // A warning the team accepts does not fail a strict check; others still do.
  EXPECT_EQ(RunCommand({Tool(), "validate", "--strict", "--allow", "shared-suite-name", dir.path()},
                       &out),
            0);
  // Allowing one code must not let another through: the warning here is shared-suite-name, so the
  // run still fails.
  EXPECT_EQ(
      RunCommand({Tool(), "validate", "--strict", "--allow", "html-escape", dir.path()}, &out), 1);
  // A code the tool does not know is refused, so a misspelled one is noticed. The test asks for
  // some failure status, without fixing which.
  EXPECT_NE(
      RunCommand({Tool(), "validate", "--strict", "--allow", "no-such-code", dir.path()}, &out), 0);

  TempDir empty;
  // Finding nothing to check is an error; otherwise a wrong directory would look like a successful
  // check.
  EXPECT_EQ(RunCommand({Tool(), "validate", empty.path()}, &out), 1);
  EXPECT_EQ(out, empty.path() + ": no suite files (*.yaml) in the directory\n");
}

}  // namespace
}  // namespace vtr
