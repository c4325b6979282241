/*
 * Covers reading and writing suite files. Parse is the strict reader and reports schema
 * violations, ParseFromData reports what does not fit the model, and ParseTestSuiteFromFile is
 * lenient and returns whatever it could read. ToYaml produces the text of a suite, and
 * SaveTestSuiteToFile puts it in a file below a header. Many tests go through a round trip and
 * compare whole models, while others pin exact bytes, since the layout is part of what must stay
 * the same. The last groups check the limits on depth, expansion and encoding.
 */
#include "testing/suite_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "testing/suite_codec.h"
#include "yaml/emit.h"
#include "yaml/text.h"

namespace vtr::suite {
namespace {

using nlohmann::json;
using testing_support::TempDir;

// Drops the first two lines, which hold the file header, so that the rest can be compared with the
// output of ToYaml. With fewer than two line breaks the second find gives npos, npos + 1 wraps to
// 0, and the whole text comes back.
std::string Body(const std::string& file_text) {
  size_t first = file_text.find('\n');
  size_t second = file_text.find('\n', first + 1);
  return file_text.substr(second + 1);
}

// A field left at its default would pass a round trip even if the writer dropped it, so a field
// added to the model needs a value of its own here. The two cases cover the two kinds of body,
// text and structured.
TestSuite FullSuite() {
  TestSuite s;
  s.Name = "full";
  s.API = "http://localhost:8080/api";
  s.Spec.Kind = "grpc";
  s.Spec.URL = "https://example.com/spec.json";
  s.Spec.RPC = RPCDesc{{"a", "b/c"}, true, "x.proto", "x.pb", "syntax = \"proto3\";\n"};
  s.Spec.Secure = Secure{true, "cert.pem", "ca.pem", "key.pem", "server.local"};
  s.Param = {{"user", "admin"}, {"count", "3"}};

  TestCase c;
  c.ID = "id-1";
  c.Name = "create";
  c.Group = "users";
  c.Before = Job{{"token = 1"}};
  c.After = Job{{"cleanup()", "done()"}};
  c.Request.Form = {{"a", " x\ny"}};
  c.Request.API = "/users";
  c.Request.Method = "POST";
  c.Request.Query["page"] = "1";
  // A query entry is either a plain text, like page, or a mapping with a value and its limits,
  // like this one; both forms must keep their shape in the file.
  c.Request.Query["limit"] = json{{"value", "10"}, {"max", 100}, {"required", true}};
  c.Request.Header = {{"Content-Type", "application/json"}};
  c.Request.Cookie = {{"session", "abc"}};
  // The last line break belongs to the value and must survive the block style used for texts of
  // several lines.
  c.Request.Body.Value = "{\"name\": \"x\"}\n";
  c.Request.BodyFromFile = "body.json";
  c.Expect.StatusCode = 201;
  c.Expect.Body = "created";
  c.Expect.Header = {{"X-Id", "1"}};
  // One entry for each kind of value: integer, fraction, boolean, list, nested object with a null,
  // and the text "yes", which YAML 1.1 readers take for a boolean unless it is quoted.
  c.Expect.BodyFieldsExpect = {{"data.id", 1},
                               {"data.price", 2.5},
                               {"data.ok", true},
                               {"data.tags", json::array({"a", 1})},
                               {"data.obj", json{{"k", json{{"n", nullptr}}}}},
                               {"data.name", "yes"}};
  // Multi-line texts with a leading blank or line break, inside sequences.
  c.Expect.Verify = {"data.id > 0", " spaced\nsecond line", "\nleading break"};
  c.Expect.ConditionalVerify = {ConditionalVerify{{"data.ok"}, {"data.id == 1"}}};
  c.Expect.Schema = "{\"type\": \"object\"}";
  s.Items.push_back(c);

  TestCase g;
  g.Name = "graphql";
  g.Request.API = "/graphql";
  g.Request.Method = "POST";
  g.Request.Form = {{"f", "v"}};
  // A structured body is kept as JSON text in Value, with isJson telling the writer to turn it
  // into a mapping. The two must be set together: without the flag the same text would be an
  // ordinary string body.
  g.Request.Body.Value =
      GraphQLBodyJson(GraphQLRequestBody{"query { user }", "Op", StringMap{{"id", "1"}}});
  g.Request.Body.isJson = true;
  s.Items.push_back(g);
  return s;
}

TEST(SuiteFile, RoundTripKeepsEveryField) {
  TempDir dir;
  const std::string path = dir.path() + "/full.yaml";
  const TestSuite suite = FullSuite();
  ASSERT_TRUE(SaveTestSuiteToFile(suite, path).ok());

  // The lenient and the strict reader must build the same model from a good file.
  auto lenient = ParseTestSuiteFromFile(path);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(*lenient, suite);

  const std::string text = testing_support::ReadFile(path);
  auto strict = Parse(text);
  ASSERT_TRUE(strict.ok()) << strict.error().message();
  EXPECT_EQ(*strict, suite);
  EXPECT_TRUE(strict->Items[1].Request.Body.isJson);
  EXPECT_TRUE(strict->Items[0].Request.Query.at("limit").is_object());
  EXPECT_TRUE(strict->Items[0].Expect.BodyFieldsExpect.at("data.price").is_number_float());
  // The structured body is written as a mapping, never as JSON text.
  EXPECT_NE(text.find("        body:\n            query: query { user }\n"
                      "            operationName: Op\n            variables:\n"
                      "                id: \"1\"\n"),
            std::string::npos)
      << text;
}

TEST(SuiteFile, WritesHeaderAndLayout) {
  TestSuite s;
  s.Name = "demo";
  s.API = "http://host";
  TestCase c;
  c.Name = "first";
  // Inserted out of order on purpose of the check below: the file lists X, x9, x10, because runs
  // of digits compare by value. Plain byte order would put x10 before x9.
  c.Request.Query = {{"x10", "a"}, {"x9", "b"}, {"X", "c"}};
  c.Expect.Verify = {"a == 1"};
  s.Items.push_back(c);
  // A case without an address still gets an api line with an empty text, while its empty query and
  // expect leave no trace in the file.
  TestCase empty_api;
  empty_api.Name = "second";
  s.Items.push_back(empty_api);
  TempDir dir;
  const std::string path = dir.path() + "/demo.yaml";
  ASSERT_TRUE(SaveTestSuiteToFile(s, path).ok());
  EXPECT_EQ(testing_support::ReadFile(path), std::string(kSuiteFileHeader) +
                                                 "name: demo\n"
                                                 "api: http://host\n"
                                                 "items:\n"
                                                 "    - name: first\n"
                                                 "      request:\n"
                                                 "        api: \"\"\n"
                                                 "        query:\n"
                                                 "            X: c\n"
                                                 "            x9: b\n"
                                                 "            x10: a\n"
                                                 "      expect:\n"
                                                 "        verify:\n"
                                                 "            - a == 1\n"
                                                 "    - name: second\n"
                                                 "      request:\n"
                                                 "        api: \"\"\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A file that did not exist before gets mode 0644. The mask removes the file type bits that
  // st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SuiteFile, AByteOrderMarkIsNotPartOfTheFirstLine) {
  // Editors on Windows save files with one; the rest of the file used to
  // read as a second document and was lost.
  const std::string text = "name: s\napi: http://x\nitems:\n- name: a\n  request:\n    api: /a\n";
  auto plain = Parse(text);
  ASSERT_TRUE(plain.ok());
  auto marked = Parse("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(marked.ok()) << marked.error().message();
  EXPECT_EQ(*marked, *plain);
  // This reader returns a suite and not a result, so a failure would show only as missing fields;
  // hence the comparison with the whole model.
  EXPECT_EQ(ParseTestSuiteFromText("\xEF\xBB\xBF" + text), *plain);
}

TEST(SuiteFile, NameOnlySuiteReadsBackEqual) {
  TempDir dir;
  const std::string path = dir.path() + "/s.yaml";
  TestSuite s;
  s.Name = "only";
  ASSERT_TRUE(SaveTestSuiteToFile(s, path).ok());
  // Empty members are left out altogether, and the strict reader accepts the result, so neither
  // api nor items may become required without changing the writer.
  EXPECT_EQ(testing_support::ReadFile(path), std::string(kSuiteFileHeader) + "name: only\n");
  auto back = Parse(testing_support::ReadFile(path));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(SuiteFile, RewriteKeepsModeAndFailedWriteKeepsContent) {
  TempDir dir;
  const std::string path = dir.path() + "/s.yaml";
  testing_support::WriteFile(path, "name: old\n");
  // 0600 differs from the 0644 a new file gets, so a save that replaced the file without carrying
  // over its mode would be noticed below.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  TestSuite s;
  s.Name = "new";
  ASSERT_TRUE(SaveTestSuiteToFile(s, path).ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A structured body whose JSON was damaged cannot be written: the file
  // stays as it was and no temporary file is left behind.
  TestCase bad;
  bad.Name = "bad";
  // isJson promises JSON in Value, but this text does not parse, so the writer cannot make a
  // mapping of it and has to fail.
  bad.Request.Body = RequestBody{"not json", true};
  s.Items.push_back(bad);
  EXPECT_FALSE(SaveTestSuiteToFile(s, path).ok());
  // The old content has no items, so even a partly written new version would differ from it.
  EXPECT_EQ(Body(testing_support::ReadFile(path)), "name: new\n");
  DIR* d = ::opendir(dir.path().c_str());
  // Counts the names other than "." and "..". A name that starts with a dot counts if its second
  // character is greater than a dot, so a hidden temporary file such as ".s" is noticed too.
  int entries = 0;
  while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.' || e->d_name[1] > '.';
  ::closedir(d);
  EXPECT_EQ(entries, 1);
}

TEST(SuiteFile, ScalarStyles) {
  // Plain style is used where the text reads back as itself. Double quotes go to texts that would
  // turn into another type, such as 65483, yes or 1:20, and to those that need escapes; single
  // quotes go to texts with YAML punctuation, such as "a: b". Texts of several lines mostly become
  // blocks: |- has no final line break, | has one and |+ keeps more. A 4 gives the indentation
  // when the first line starts with a blank or is empty.
  struct Case {
    std::string text;
    // Without the final line break that Emit adds: "end\n" is written as a | block whose last line
    // is "end", and the break after it comes from the "\n" in the comparison.
    std::string written;
  } cases[] = {
      {"plain text", "plain text"},
      {"{{.param.x}}", "'{{.param.x}}'"},
      {"Bearer {{x}}", "Bearer {{x}}"},
      {"65483", "\"65483\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"on", "\"on\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"1.5", "\"1.5\""},
      {"0777", "\"0777\""},
      {"1_000", "\"1_000\""},
      {"2001-01-01", "\"2001-01-01\""},
      {"1:20", "\"1:20\""},
      {"a: b", "'a: b'"},
      {"x:", "'x:'"},
      {"x:y", "x:y"},
      {"#x", "'#x'"},
      {"a #b", "'a #b'"},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {"a\tb", "\"a\\tb\""},
      {"a\rb", "\"a\\rb\""},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\""},
      {"M\xC3\xBCller", "M\xC3\xBCller"},
      {"line1\nline2", "|-\n    line1\n    line2"},
      {"end\n", "|\n    end"},
      {"keep\n\n", "|+\n    keep\n"},
      {" lead\nx", "|4-\n     lead\n    x"},
      {"x\n\ty", "|-\n    x\n    \ty"},
      {"\ttab\nx\n", "|4\n    \ttab\n    x"},
      {"\ttab", "\"\\ttab\""},
      {"a\xE2\x80\xA8"
       "b",
       "\"a\\Lb\""},
      {"trail \nx", "\"trail \\nx\""},
      {"---", "'---'"},
      // Quoted even as a value: YAML 1.1 readers take a plain one for a merge key.
      {"<<", "\"<<\""},
      // A leading line break is kept as an empty first line.
      {"\nlead", "|4-\n\n    lead"},
      {"\n", "|4+\n"},
  };
  // Each text is written twice: first as a top-level value to compare the exact bytes, then one
  // level deeper under param, where block lines are indented further. The second output loses its
  // own "param:\n" line, because that line already stands after the name in the text given to
  // ParseFromData.
  for (const auto& c : cases) {
    yaml::OutNode doc = yaml::OutNode::Mapping();
    doc.Add("k", yaml::OutNode::Text(c.text));
    EXPECT_EQ(yaml::Emit(doc), "k: " + c.written + "\n") << c.text;
    // Whatever the style, the text reads back unchanged.
    auto suite = ParseFromData("name: x\nparam:\n" + yaml::Emit([&] {
                                                       yaml::OutNode param =
                                                           yaml::OutNode::Mapping();
                                                       param.Add("k", yaml::OutNode::Text(c.text));
                                                       yaml::OutNode top = yaml::OutNode::Mapping();
                                                       top.Add("param", std::move(param));
                                                       return top;
                                                     }())
                                                         .substr(std::string("param:\n").size()));
    ASSERT_TRUE(suite.ok()) << c.text << ": " << suite.error().message();
    EXPECT_EQ(suite->Param["k"], c.text);
  }
}

TEST(SuiteFile, LongAndMultiLineKeysAreExplicit) {
  // A YAML key in the short form must fit on one line, so a key with a line break needs the "? "
  // form, with ": " before the value. The 130-character key gets the same form. A "<<" key is
  // quoted, or a reader would take it for a merge.
  yaml::OutNode doc = yaml::OutNode::Mapping();
  doc.Add(std::string(130, 'k'), yaml::OutNode::Text("v"));
  doc.Add("two\nlines", yaml::OutNode::Text("w"));
  doc.Add("<<", yaml::OutNode::Text("not a merge"));
  const std::string text = yaml::Emit(doc);
  EXPECT_EQ(text, "? " + std::string(130, 'k') +
                      "\n: v\n? |-\n    two\n    lines\n: w\n\"<<\": not a merge\n");
  // The quotes make this an ordinary key, so param gets an entry named "<<" and nothing is merged.
  auto back = ParseFromData("name: x\nparam:\n    \"<<\": v\n");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Param, (StringMap{{"<<", "v"}}));
}

TEST(NaturalLess, OrdersKeys) {
  // Each row is in ascending order. Digit runs compare by value, so a2 comes before a10 and 15x
  // before 100; with equal values the run with fewer leading zeros comes first, as x9 before x09.
  // Otherwise a letter comes after a sign or digit, as "-" before "a", but right after a digit it
  // comes first: a1b is before a1_, although "_" is the smaller byte. The value
  // 18446744073709551616 would wrap to 0 in 64 bits and sort before 2.
  struct Case {
    const char* a;
    const char* b;
  } ordered[] = {
      {"a2", "a10"},
      {"a", "b"},
      {"B", "a"},
      {"a", "ab"},
      {"1", "a"},
      {"-", "a"},
      {"a1b", "a1_"},
      {"x9", "x09"},
      {"Accept", "Cache-Control"},
      {"v1.2", "v1.10"},
      {"x100", "x1000"},
      {"10", "15"},
      {"15x", "100"},
      {"a0", "a00"},
      // Runs beyond any integer type compare by value too.
      {"k99999999999999999999", "k100000000000000000000"},
      {"k2", "k18446744073709551616"},
      {"k000000000000000000000000001", "k2"},
  };
  for (const auto& c : ordered) {
    EXPECT_TRUE(yaml::NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
    // The reverse must be false as well: a comparison that says yes both ways would pass the first
    // check, yet sorting with it is undefined.
    EXPECT_FALSE(yaml::NaturalLess(c.b, c.a)) << c.b << " !< " << c.a;
  }
}

TEST(RequestBody, TwoYamlForms) {
  // A scalar stays text, even when it looks like JSON inside quotes. A mapping becomes JSON with
  // the same three members in a fixed order: unknown ones are dropped, missing ones filled in, and
  // the variables are sorted and turned into texts, so id: 7 gives "7".
  struct Case {
    const char* body;
    const char* value;
    bool is_json;
  } cases[] = {
      {"'{\"a\": 1}'", "{\"a\": 1}", false},
      {"plain text", "plain text", false},
      {"{other: 1}", R"({"query":"","operationName":"","variables":null})", true},
      {"{query: \"{ a }\", variables: {id: 7}}",
       R"({"query":"{ a }","operationName":"","variables":{"id":"7"}})", true},
      {"{query: q, variables: {b: 2, a: 1}, operationName: o}",
       R"({"query":"q","operationName":"o","variables":{"a":"1","b":"2"}})", true},
      {"{query: [a]}", "", false},
      {"~", "", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(
                                 "name: s\nitems:\n- name: c\n  request:\n    api: /\n"
                                 "    body: ") +
                             c.body + "\n";
    auto suite = ParseFromData(text);
    // Compared as std::string, because == on two const char pointers would compare addresses and
    // not the characters.
    if (std::string(c.body) == "{query: [a]}") {
      // Neither a GraphQL body nor text.
      ASSERT_FALSE(suite.ok());
      // The message is that of the attempt to read the mapping as a text, which comes after it has
      // failed to fit a GraphQL body.
      EXPECT_NE(suite.error().message().find("cannot unmarshal !!map into string"),
                std::string::npos)
          << suite.error().message();
      // The result holds no suite in this row, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(suite.ok()) << c.body << ": " << suite.error().message();
    const RequestBody& body = suite->Items[0].Request.Body;
    EXPECT_EQ(body.Value, c.value) << c.body;
    EXPECT_EQ(body.isJson, c.is_json) << c.body;
  }
  auto list = ParseFromData("name: s\nitems:\n- name: c\n  request:\n    api: /\n    body: [1]\n");
  EXPECT_FALSE(list.ok());
}

TEST(Parse, DuplicateNamesBeforeSchema) {
  // The text has two faults, an unknown member at the top and the name a used twice, and only the
  // name is reported. The two cases named a are not neighbours, so comparing each with the one
  // before would miss them.
  auto r = Parse(
      "name: s\nextra: 1\nitems:\n- name: a\n  request: {api: /}\n"
      "- name: b\n  request: {api: /}\n- name: a\n  request: {api: /}\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "having duplicated name 'a'");
  // A missing name counts as an empty one, so two cases without names collide.
  auto empty = ParseFromData("name: s\nitems:\n- request: {api: /}\n- request: {api: /}\n");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "having duplicated name ''");
}

TEST(Parse, SchemaTable) {
  // Ends inside the request, so what a row appends decides where it lands: with four blanks it
  // joins the request, with two it joins the case. That is why "whatever" is accepted in a case
  // but "extra" in a request is refused.
  const std::string kCase = "items:\n- name: c\n  request:\n    api: /x\n";
  struct Case {
    std::string text;
    bool valid;
    std::string error_part;  // a part of the message for invalid texts
  } cases[] = {
      {"name: s\n", true, ""},
      {"name: s\nid: x\nspec: {kind: nope, other: 1}\nparam: {a: 1}\n", true, ""},
      {"name: s\nunknown: 1\n", false, "(root): "},
      {"api: x\n", false, "(root): "},
      {"", false, "(root): "},
      {"name: s\n" + kCase + "  group: g\n  whatever: 1\n", true, ""},
      {"name: s\n" + kCase + "    extra: 1\n", false, "items.0.request: "},
      {"name: s\n" + kCase + "    method: get\n", false, "items.0.request.method: "},
      {"name: s\n" + kCase + "    method: PATCH\n", true, ""},
      {"name: s\n" + kCase + "  expect:\n    statusCode: '200'\n", false, "!!str `200`"},
      {"name: s\n" + kCase + "  expect:\n    statusCode: 200\n", true, ""},
      {"name: s\n" + kCase + "  expect:\n    other: 1\n", false, "items.0.expect: "},
      {"name: s\n" + kCase + "  expect:\n    conditionalVerify:\n    - {condition: [a], x: 1}\n",
       false, "items.0.expect.conditionalVerify.0: "},
      {"name: s\n" + kCase + "  before: {items: [a]}\n", true, ""},
      {"name: s\n" + kCase + "  before: {}\n", false, "items.0.before: "},
      {"name: s\n" + kCase + "    body: {query: q, myvariables: {}}\n", true, ""},
      {"name: s\n" + kCase + "    body: {variables: {}}\n", false, "items.0.request.body"},
      {"name: s\n" + kCase + "    query: {a: [1, {b: 2}], c: 3}\n", true, ""},
      {"name: s\nitems:\n- request: {api: /}\n", false, "items.0: "},
      {"name: s\nitems:\n- name: c\n", false, "items.0: "},
      {"name: 5\n", false, "name: "},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    EXPECT_EQ(r.ok(), c.valid) << c.text << (r.ok() ? "" : r.error().message());
    if (!r.ok() && !c.valid) {
      const std::string& m = r.error().message();
      // Schema violations come as a list in square brackets. The row with "!!" fails when the
      // value is read into the model, and that message has no brackets.
      if (c.error_part.find("!!") == std::string::npos) {
        EXPECT_EQ(m.front(), '[') << m;
        EXPECT_EQ(m.back(), ']') << m;
      }
      EXPECT_NE(m.find(c.error_part), std::string::npos) << c.text << " => " << m;
    }
  }
  // Every violation is listed.
  auto two = Parse("name: s\nx: 1\nitems:\n- name: c\n  request: {api: /, method: get}\n");
  ASSERT_FALSE(two.ok());
  // The fault at the top must not hide the one deeper in the document, so both places have to
  // appear in one message.
  EXPECT_NE(two.error().message().find("(root): "), std::string::npos) << two.error().message();
  EXPECT_NE(two.error().message().find("items.0.request.method: "), std::string::npos)
      << two.error().message();
}

TEST(Parse, HeaderOnlyFile) {
  const std::string text(kSuiteFileHeader);
  // A header without a suite is an error for the strict reader, while the lenient one below
  // returns a default suite.
  EXPECT_FALSE(Parse(text).ok());
  TempDir dir;
  testing_support::WriteFile(dir.path() + "/h.yaml", text);
  auto s = ParseTestSuiteFromFile(dir.path() + "/h.yaml");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, TestSuite());
}

TEST(Parse, BadInputIsAnErrorNeverACrash) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::string lenient_name;  // what ParseTestSuiteFromFile still reads
  } cases[] = {
      {"not yaml", "name: [unclosed\n", ""},
      {"tab", "\tname: a\n", ""},
      {"sequence", "- name: a\n", ""},
      {"scalar", "just text\n", ""},
      {"body list", "name: keep\nitems:\n- name: c\n  request:\n    api: /\n    body: [1]\n",
       "keep"},
      {"wrong type", "name: keep\nitems: {a: 1}\n", "keep"},
      {"unknown anchor", "name: *nothing\n", ""},
      {"self alias", "name: &a [*a]\n", ""},
      {"tag mismatch", "name: !!int abc\n", ""},
  };
  for (const auto& c : cases) {
    // Both readers that report errors must refuse each row, whether the fault is in the syntax, in
    // a type or in an alias.
    EXPECT_FALSE(Parse(c.text).ok()) << c.name;
    EXPECT_FALSE(ParseFromData(c.text).ok()) << c.name;
    const std::string path = dir.path() + "/f.yaml";
    testing_support::WriteFile(path, c.text);
    auto lenient = ParseTestSuiteFromFile(path);
    // The file can be opened, so the lenient result is ok whatever the text holds. Broken YAML
    // leaves an empty suite, but where only one part has the wrong type, the name beside it is
    // kept.
    ASSERT_TRUE(lenient.ok()) << c.name;
    EXPECT_EQ(lenient->Name, c.lenient_name) << c.name;
  }
  auto wrong = ParseFromData(
      "name: s\nitems:\n- name: c\n  request: {api: /}\n"
      "  expect: {statusCode: abc}\n");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(),
            "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `abc` into int");
}

TEST(Parse, DeepNestingIsRefused) {
  // nested(3) gives "param: [[[]]]", which is well formed at any depth, so only the depth limit
  // can refuse it while parsing.
  auto nested = [](int depth) {
    return "name: s\nparam: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  // At 100 levels the text passes the parser and fails only because a list does not fit param; the
  // message tells the two apart.
  auto shallow = ParseFromData(nested(100));
  EXPECT_FALSE(shallow.ok());  // a list is no text, but it was read
  EXPECT_NE(shallow.error().message().find("cannot unmarshal"), std::string::npos);
  // 1000 brackets inside the top mapping make 1001 levels, just over the limit. 100000 would be a
  // danger to the stack of a recursive reader if the limit were checked only after reading.
  for (int depth : {1000, 100000}) {
    auto deep = Parse(nested(depth));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().message().find("nesting deeper than 1000 levels"), std::string::npos)
        << deep.error().message();
  }
  // Aliases that multiply a document are refused too.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each round adds a line of ten aliases to the line before it, starting with "b: &b [*a, *a,
  // ...". The list a holds ten texts, b stands for 100, and so on up to i, which stands for 10 to
  // the power 9, from a text of a few hundred bytes.
  for (int i = 1; i < 9; ++i) {
    laughs += std::string(1, char('a' + i)) + ": &" + char('a' + i) + " [";
    for (int k = 0; k < 10; ++k) laughs += std::string(k ? ", *" : "*") + char('a' + i - 1);
    laughs += "]\n";
  }
  laughs += "name: s\nitems:\n- name: c\n  request:\n    api: /\n    query: {q: *i}\n";
  auto bomb = Parse(laughs);
  ASSERT_FALSE(bomb.ok());
  EXPECT_NE(bomb.error().message().find("expands to more than"), std::string::npos)
      << bomb.error().message();
}

// A few aliases of a large text: few nodes, but a document far larger than
// its file. Refused while reading, before anything is built from it.
TEST(Parse, AliasesOfLargeTextsAreBounded) {
  // The text is 1 MiB, so 1500 aliases stand for about 1500 MiB, while the limit of 67108864 bytes
  // is 64 MiB. There are only a few thousand nodes, so a limit on their number alone would not
  // catch this.
  std::string big(1 << 20, 'x');
  std::string text = "big: &b \"" + big + "\"\nname: s\nparam:\n";
  for (int i = 0; i < 1500; ++i) text += "  k" + std::to_string(i) + ": *b\n";
  // The limit has to hold in both readers, since each can be called without the other.
  for (auto parse : {Parse, ParseFromData}) {
    auto bomb = parse(text);
    ASSERT_FALSE(bomb.ok());
    EXPECT_NE(bomb.error().message().find("expands to more than 67108864 bytes"), std::string::npos)
        << bomb.error().message();
  }
  // Lenient reading, used to find a suite for a change, sees nothing to change.
  TempDir dir;
  testing_support::WriteFile(dir.path() + "/bomb.yaml", text);
  // The name comes before the aliases in the text and is lost all the same: a refused document
  // leaves nothing behind, unlike one with a part of the wrong type.
  EXPECT_EQ(ParseTestSuiteFromFile(dir.path() + "/bomb.yaml")->Name, "");
  // Aliases within bounds still read.
  auto fine = Parse("name: s\nparam: {p: &a v, q: *a}\n");
  EXPECT_TRUE(fine.ok()) << fine.error().message();
}

// Bytes that are not UTF-8 cannot travel in a protobuf string: such a file
// is damaged for listing (and so never sent), wherever the bytes come from.
TEST(Parse, TextThatIsNotUtf8IsRefused) {
  // With !!binary a file of plain ASCII can still carry other bytes, so the check must look at the
  // decoded value and not at the file. The rows put it in the suite's name, in a case's name and
  // in a key of param.
  for (const char* text : {"name: !!binary /w==\n", "name: s\nitems:\n- name: !!binary gA==\n",
                           "name: s\nparam: {!!binary /w==: v}\n"}) {
    for (auto parse : {Parse, ParseFromData}) {
      auto refused = parse(text);
      ASSERT_FALSE(refused.ok()) << text;
      EXPECT_NE(refused.error().message().find("not valid UTF-8"), std::string::npos)
          << refused.error().message();
    }
  }
  // The tag alone is no reason to refuse: decoded bytes that form valid UTF-8 are accepted.
  EXPECT_TRUE(Parse("name: !!binary w6k=\n").ok());  // "é"
}

TEST(SuiteFile, TooDeepValuesAreNotWritten) {
  json deep = "leaf";
  // Wraps the value in one more list each time. Without the move every round would copy the whole
  // nest built so far.
  for (int i = 0; i < 1500; ++i) deep = json::array({std::move(deep)});
  TestSuite s;
  s.Name = "deep";
  TestCase c;
  c.Name = "c";
  c.Expect.BodyFieldsExpect["a"] = deep;
  s.Items.push_back(c);
  // The writer refuses what the reader would refuse for its depth; otherwise a save could replace
  // a good file with one that no longer loads.
  auto text = ToYaml(s);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message().find("deeper than 1000 levels"), std::string::npos);
}

TEST(Parse, LargeFile) {
  TestSuite s;
  s.Name = "large";
  // The names must differ, as Parse refuses duplicates. The bodies alone make 12000 times 600, or
  // 7.2 million bytes, and the other fields lift the text over the 10 million demanded below, so
  // shortening them can fail that check.
  for (int i = 0; i < 12000; ++i) {
    TestCase c;
    c.Name = "case-" + std::to_string(i);
    c.Request.API = "/items/" + std::to_string(i);
    c.Request.Method = "POST";
    c.Request.Header = {{"Content-Type", "application/json"}, {"X-Trace", "{{randAlpha 8}}"}};
    c.Request.Body.Value = std::string(600, 'x');
    c.Expect.StatusCode = 200;
    s.Items.push_back(std::move(c));
  }
  auto text = ToYaml(s);
  ASSERT_TRUE(text.ok());
  ASSERT_GT(text->size(), 10u * 1000 * 1000);
  auto back = Parse(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Items.size(), 12000u);
}

TEST(Parse, MergeKeysAndAliases) {
  // The schema refuses unknown members in a request, so the "<<" in case b has to be resolved
  // before the check.
  auto r = Parse(
      "name: s\n"
      "items:\n"
      "- name: a\n"
      "  request: &req\n"
      "    api: /a\n"
      "    header: &h {Accept: json, X: '1'}\n"
      "- name: b\n"
      "  request:\n"
      "    <<: *req\n"
      "    api: /b\n"
      "    header:\n"
      "      <<: *h\n"
      "      X: '2'\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Items[1].Request.API, "/b");
  // The members of b win over merged ones. Its own header replaces the one merged from req as a
  // whole, so Accept comes only from the inner merge of h, and X is 2 and not 1.
  EXPECT_EQ(r->Items[1].Request.Header, (StringMap{{"Accept", "json"}, {"X", "2"}}));
}

// The shared benchmark corpus was written by the host tool: reading
// and writing each file must give back the same bytes.
TEST(SuiteFile, SharedCorpusRoundTripsByteForByte) {
  // A variable that is set but empty counts as not set, and the path beside the source tree is
  // used.
  const char* env = std::getenv("VTR_BENCH_SUITES");
  const std::string dir =
      env && *env ? std::string(env) : std::string(VTR_SOURCE_DIR) + "/../shared/bench/suites";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) GTEST_SKIP() << "no benchmark corpus beside the source tree";
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The size test also keeps the subtraction from wrapping below zero for short names, and it
    // leaves out a file named just ".yaml".
    if (name.size() > 5 && name.substr(name.size() - 5) == ".yaml") files.push_back(name);
  }
  ::closedir(d);
  // readdir gives names in no fixed order, so sorting comes before the cut to 200; otherwise
  // different files could be tested from run to run.
  std::sort(files.begin(), files.end());
  if (files.size() > 200) files.resize(200);
  for (const auto& name : files) {
    const std::string text = testing_support::ReadFile(dir + "/" + name);
    auto suite = Parse(text);
    ASSERT_TRUE(suite.ok()) << name << ": " << suite.error().message();
    auto written = ToYaml(*suite);
    ASSERT_TRUE(written.ok());
    // ToYaml gives the text without the header, so the header is cut from the file before the
    // comparison.
    EXPECT_EQ(*written, Body(text)) << name;
  }
}

}  // namespace
}  // namespace vtr::suite
