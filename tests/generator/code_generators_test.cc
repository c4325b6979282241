// The curl and Go generators' texts, and what they change in the case.
#include "generator/code_generators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generator/generator.h"
#include "generator/plain_template.h"
#include "startup/startup.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Only the name, method and address are set; an empty method is allowed, and the generators then
// fill in GET.
suite::TestCase Case(std::string method, std::string api) {
  suite::TestCase testcase;
  testcase.Name = "case";
  testcase.Request.Method = std::move(method);
  testcase.Request.API = std::move(api);
  return testcase;
}

// Takes a pointer because generating can change the case. A failure is recorded and gives an empty
// string, so the caller's comparison fails as well.
std::string Curl(suite::TestCase* testcase) {
  suite::TestSuite suite;
  auto text = CurlGenerator().Generate(&suite, testcase);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

TEST(CurlGenerator, Commands) {
  struct Row {
    const char* what;
    suite::TestCase testcase;
    const char* command;
  };
  suite::TestCase full = Case("POST", "/p");
  // The keys are given in reverse, so the expected text also proves that query and header fields
  // come out sorted by key.
  full.Request.Query = {{"b", "2"}, {"a", "1"}};
  full.Request.Header = {{"X-B", "2"}, {"X-A", "1"}};
  full.Request.Body.Value = "{}";

  suite::TestCase question = Case("GET", "http://h/x?");
  suite::TestCase second_query = Case("GET", "http://h/x?k=v");
  second_query.Request.Query = {{"a", "1"}};
  suite::TestCase verifier = Case("GET", "/v");
  // An object contributes its "value" member, giving n=5, while the bare number 3 is not text and
  // leaves i= empty.
  verifier.Request.Query = {{"n", {{"value", "5"}, {"max", 9}}}, {"i", 3}};
  suite::TestCase lines = Case("PUT", "/l");
  lines.Request.Body.Value = "{\n  \"a\": 1\n}";
  suite::TestCase quotes = Case("POST", "/it's");
  // A single quote cannot be escaped within single quotes, so it becomes '\'': close, an escaped
  // quote, reopen. The rm text therefore stays part of the header and never runs as a command.
  quotes.Request.Header = {{"X-Q", "'; rm -rf ~; '"}};
  quotes.Request.Body.Value = "O'Brien";
  suite::TestCase odd_method = Case("GET; ls", "/m");
  suite::TestCase encoded = Case("GET", "/e#top");
  // A space becomes +, & becomes %26 and é its two UTF-8 bytes %C3%A9. The query goes in before
  // #top, since anything after the # would belong to the fragment.
  encoded.Request.Query = {{"q", "a b&c=d/é"}, {"k y", "'"}};
  suite::TestCase form = Case("POST", "/f");
  // With --data-urlencode, curl reads name@file as a request to load a file, so the @ in the name
  // is written as %40. The value stays raw because curl encodes what follows the first =.
  form.Request.Form = {{"n@me", "a b&c"}, {"x", "it's"}};
  form.Request.Body.Value = "not sent";
  form.Request.Header = {{"Content-Type", "application/x-www-form-urlencoded"}};
  suite::TestCase multipart = form;
  // curl has to write this Content-Type itself, as it picks the boundary between the parts; the
  // case's own field is therefore left out. --form-string also takes a leading @ or < in a value
  // literally.
  multipart.Request.Header = {{"Content-Type", "multipart/form-data"}, {"X-A", "1"}};
  suite::TestCase cookies = Case("GET", "/c");
  // The case's own Cookie header comes first, then the cookies by name; a value with a space is
  // put in double quotes.
  cookies.Request.Cookie = {{"b", "2"}, {"a", "x y"}};
  cookies.Request.Header = {{"Cookie", "own=1"}};

  // The HEAD row expects --head because -X HEAD changes only the method word, and curl would then
  // wait for a body that never comes.
  const Row rows[] = {
      {"every item", full,
       "curl -X POST '/p?a=1&b=2' \\\n"
       "  -H 'X-A: 1' \\\n"
       "  -H 'X-B: 2' \\\n"
       "  --data-raw '{}'"},
      {"a lone ? is dropped", question, "curl -X GET 'http://h/x'"},
      {"a query joins the one the address has", second_query, "curl -X GET 'http://h/x?k=v&a=1'"},
      {"query keys and values are escaped, before the fragment", encoded,
       "curl -X GET '/e?k+y=%27&q=a+b%26c%3Dd%2F%C3%A9#top'"},
      {"form fields instead of the body", form,
       "curl -X POST '/f' \\\n"
       "  -H 'Content-Type: application/x-www-form-urlencoded' \\\n"
       "  --data-urlencode 'n%40me=a b&c' \\\n"
       "  --data-urlencode 'x=it'\\''s'"},
      {"a multipart form leaves the type to curl", multipart,
       "curl -X POST '/f' \\\n"
       "  -H 'X-A: 1' \\\n"
       "  --form-string 'n@me=a b&c' \\\n"
       "  --form-string 'x=it'\\''s'"},
      {"cookies after the case's own Cookie field", cookies,
       "curl -X GET '/c' \\\n  -b 'own=1; a=\"x y\"; b=2'"},
      {"HEAD waits for no body", Case("HEAD", "/h"), "curl --head '/h'"},
      {"verifier values and non-text values", verifier, "curl -X GET '/v?i=&n=5'"},
      {"an empty API", Case("GET", ""), "curl -X GET ''"},
      {"line breaks stay inside the quotes", lines,
       "curl -X PUT '/l' \\\n  --data-raw '{\n  \"a\": 1\n}'"},
      {"single quotes", quotes,
       "curl -X POST '/it'\\''s' \\\n"
       "  -H 'X-Q: '\\''; rm -rf ~; '\\''' \\\n"
       "  --data-raw 'O'\\''Brien'"},
      {"a method that is no plain word", odd_method, "curl -X 'GET; ls' '/m'"},
  };
  for (const Row& row : rows) {
    // The rows are const and Generate writes to the case, so it works on a copy.
    suite::TestCase testcase = row.testcase;
    EXPECT_EQ(Curl(&testcase), row.command) << row.what;
  }
}

TEST(CurlGenerator, CompletesTheCase) {
  suite::TestCase testcase = Case("", "/p");
  testcase.Request.Query = {{"a", "1"}};
  EXPECT_EQ(Curl(&testcase), "curl -X GET '/p?a=1'");
  // The curl generator stores the default method and the address with its query back into the
  // case; the Go generator below fills in the method but leaves the address alone.
  EXPECT_EQ(testcase.Request.Method, "GET");
  EXPECT_EQ(testcase.Request.API, "/p?a=1");
}

TEST(CurlGenerator, TakesValuesAsTheyAre) {
  // Template actions and HTML specials in the case are text, not template.
  suite::TestCase testcase = Case("GET", "/a?x=<{{.y}}>&z");
  // Only Query entries are escaped; a query already written in the address is copied as it stands.
  EXPECT_EQ(Curl(&testcase), "curl -X GET '/a?x=<{{.y}}>&z'");
}

TEST(ShellQuoting, QuotesOnlyWhatNeedsIt) {
  // ShellQuoted escapes the inside only and adds no outer quotes; ShellWord adds them where a
  // character needs them.
  EXPECT_EQ(ShellQuoted("a'b''"), "a'\\''b'\\'''\\''");
  EXPECT_EQ(ShellWord("PATCH"), "PATCH");
  EXPECT_EQ(ShellWord("M-SEARCH_1.0"), "M-SEARCH_1.0");
  EXPECT_EQ(ShellWord("$(id)"), "'$(id)'");
  EXPECT_EQ(ShellWord("a'b"), "'a'\\''b'");
  // Without the quotes an empty word would vanish from the command line instead of being an empty
  // argument.
  EXPECT_EQ(ShellWord(""), "''");
}

std::string Golang(suite::TestCase* testcase) {
  suite::TestSuite suite;
  auto text = GolangGenerator().Generate(&suite, testcase);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

TEST(GolangGenerator, BodyRequestAndHeaders) {
  suite::TestCase testcase = Case("", "http://h/p");
  testcase.Request.Header = {{"X-B", "2"}, {"X-A", "say \"hi\"\\"}};
  testcase.Request.Body.Value = "{\"a\":\n1}";
  testcase.Request.Query = {{"q", "1 2"}};
  std::string program = Golang(&testcase);
  EXPECT_EQ(testcase.Request.Method, "GET");
  EXPECT_EQ(testcase.Request.API, "http://h/p");  // the case keeps its address

  EXPECT_THAT(program, HasSubstr("package main\n"));
  // The line break in the body turns into a \n escape, which keeps the Go string literal on one
  // line.
  EXPECT_THAT(program, HasSubstr("body := strings.NewReader(\"{\\\"a\\\":\\n1}\")\n"));
  EXPECT_THAT(program, HasSubstr("http.NewRequest(\"GET\", \"http://h/p?q=1+2\", body)\n"));
  EXPECT_THAT(program, HasSubstr("\treq.Header.Set(\"X-A\", \"say \\\"hi\\\"\\\\\")\n"
                                 "\treq.Header.Set(\"X-B\", \"2\")\n"));
  EXPECT_THAT(program, HasSubstr("http.DefaultClient.Do(req)"));
  // The case states no expected status, so the program checks for 200.
  EXPECT_THAT(program,
              HasSubstr("if resp.StatusCode != 200 {\n\t\tpanic(\"status code is not 200\")"));
  EXPECT_THAT(program, HasSubstr("println(string(data))"));
  // Go refuses to compile unused imports, so net/url may appear only when there is a form to
  // encode.
  EXPECT_THAT(program, Not(HasSubstr("net/url")));
}

TEST(GolangGenerator, FormMakesTheBody) {
  suite::TestCase testcase = Case("POST", "http://h/f");
  testcase.Request.Form = {{"b", "2"}, {"a", "1"}};
  testcase.Request.Body.Value = "ignored";
  std::string program = Golang(&testcase);
  EXPECT_THAT(program, HasSubstr("\t\"net/url\"\n"));
  // Fields are added in key order, and the encoded form replaces the case's body entirely.
  EXPECT_THAT(program, HasSubstr("\tform.Add(\"a\", \"1\")\n\tform.Add(\"b\", \"2\")\n"
                                 "\tbody := strings.NewReader(form.Encode())\n"));
  EXPECT_THAT(program, Not(HasSubstr("ignored")));
}

TEST(GolangGenerator, AnyBytesBecomeValidLiterals) {
  suite::TestCase testcase = Case("GET", "http://h/");
  // The byte 0xff is not valid UTF-8, which Go source must be, so it has to be written as an
  // escape. The backquote in the data rules out a raw Go literal.
  testcase.Request.Body.Value = std::string("\xff\x01`\"\t", 5);
  EXPECT_THAT(Golang(&testcase), HasSubstr("strings.NewReader(\"\\xff\\x01`\\\"\\t\")"));
}

// Its constant text shows which of two generators registered under one name is in use.
class FixedGenerator : public CodeGenerator {
 public:
  Result<std::string> Generate(suite::TestSuite*, suite::TestCase*) const override {
    return std::string("fixed");
  }
};

// The registry is shared by the whole process and start-up freezes it for good, so the steps here
// must keep their order, and a test run afterwards in the same process cannot register anything.
TEST(Registry, StartUpRegistersReplacesAndFreezes) {
  suite::TestSuite suite;
  suite::TestCase testcase = Case("GET", "/");
  // Registered before start-up, so start-up's own "curl" replaces it.
  ASSERT_TRUE(RegisterCodeGenerator("curl", std::make_shared<FixedGenerator>()).ok());
  EXPECT_EQ(*GetCodeGenerator("curl")->Generate(&suite, &testcase), "fixed");

  ASSERT_TRUE(startup::InitializeProcess().ok());
  // The names are in byte order, which puts capitals before small letters: "gRPCPayload" precedes
  // "golang" because R sorts before o.
  EXPECT_THAT(CodeGeneratorNames(), ::testing::ElementsAre("curl", "gRPCPayload", "golang"));
  EXPECT_THAT(TestSuiteConverterNames(), ::testing::ElementsAre("jmeter", "raw"));
  EXPECT_EQ(GetCodeGenerator("nope"), nullptr);
  EXPECT_EQ(GetTestSuiteConverter("nope"), nullptr);
  auto builtin = GetCodeGenerator("curl")->Generate(&suite, &testcase);
  EXPECT_EQ(*builtin, "curl -X GET '/'");

  // Read-only once start-up is done.
  Status late = RegisterCodeGenerator("curl", std::make_shared<FixedGenerator>());
  // Stops here if the registration was accepted, since error() is read next.
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "\"curl\": the registry is frozen");
  // The refused registration must leave the earlier entry in place.
  EXPECT_EQ(*GetCodeGenerator("curl")->Generate(&suite, &testcase), "curl -X GET '/'");
}

}  // namespace
}  // namespace vtr::generator
