/*
 * Checks template rendering, first of single texts and then of the suite, request and response
 * records that are rendered in place. Text results come back trimmed, with the output of actions
 * escaped for the HTML context they stand in. The record tests also pin the order in which fields
 * are rendered, because a failure leaves earlier fields changed and later ones as they were.
 * Secrets, random numbers and the clock are passed in through Options, which makes their results
 * predictable. The last test runs many renders at once over the state they share.
 */
#include "render/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "golang/encoding.h"
#include "gotmpl/template.h"
#include "support/pinned_clock.h"
#include "support/process.h"

namespace vtr::render {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

std::string RenderOk(std::string_view text, const json& data = json::object(),
                     const Options& options = {}) {
  auto r = Render("t", text, data, options);
  // The message is built only if the check fails, so error() is not called on a good result. A
  // failed render is reported and gives "", and the test goes on.
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

std::string RenderError(std::string_view name, std::string_view text,
                        const json& data = json::object()) {
  auto r = Render(name, text, data);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error().message();
}

TEST(Render, TextWithoutActionsIsTrimmed) {
  EXPECT_EQ(RenderOk("  plain text \n"), "plain text");
  EXPECT_EQ(RenderOk(""), "");
  // Trimming covers Unicode white space as well: the no-break space and the wide ideographic space
  // go.
  EXPECT_EQ(RenderOk("\u00a0 x \u3000"), "x");
}

// Text without actions and markup takes a shortcut past the engine; it
// must come out as the engine gives it.
TEST(Render, PlainTextAsTheEngineGivesIt) {
  // Texts that could tempt a shortcut into a mistake: characters that escaping would change if
  // they came from an action, stray braces, a lone comment end, a NUL and bytes that are not
  // UTF-8. The string with the NUL gives its length, 8, since a plain literal would end at the
  // NUL.
  const std::string texts[] = {
      "a & b > c \"q\" 'x' +1",    "}} {x} { {",        "&amp; &#34;",        "-->", "\t\n x\r\n",
      std::string("nul\0byte", 8), "bad \xff\xfe utf8", "\u00a0 wide \u3000", "",
  };
  for (const std::string& text : texts) {
    // Parsing and executing directly goes past Render, and so past its shortcut. The engine's
    // output still has its surrounding white space.
    auto engine = gotmpl::Template::Parse("t", text, &RenderFuncs());
    ASSERT_TRUE(engine.ok()) << text;
    std::string out;
    ASSERT_TRUE((*engine)->Execute(json::object(), &out).ok()) << text;
    auto shortcut = Render("t", text, json::object());
    ASSERT_TRUE(shortcut.ok()) << text;
    auto again = Render("t", out, json::object());  // trimming is all that differs
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*shortcut, *again) << text;
  }
}

TEST(Render, EscapesActionOutputInPlainText) {
  // The length 3 keeps the NUL and the "b" after it in the string.
  json data = {{"name", "a\"b"}, {"q", "x+y & <z> 'w'"}, {"nul", std::string("a\0b", 3)}};
  EXPECT_EQ(RenderOk(R"({"name": "{{.name}}"})", data), R"({"name": "a&#34;b"})");
  EXPECT_EQ(RenderOk("{{.q}}", data), "x&#43;y &amp; &lt;z&gt; &#39;w&#39;");
  // The NUL is replaced by U+FFFD, the three bytes EF BF BD. The expected literal is split because
  // a "b" right after \xBD would be read as another hex digit.
  EXPECT_EQ(RenderOk("{{.nul}}", data),
            "a\xEF\xBF\xBD"
            "b");
  // The engine drops HTML comments, even in a text that has no actions.
  EXPECT_EQ(RenderOk("a<!-- gone -->b"), "ab");
}

TEST(Render, FailsForTextEndingInsideATag) {
  // The text stops inside a quoted attribute value. The engine cannot tell which escaping the rest
  // would need and refuses the template as a whole.
  EXPECT_THAT(RenderError("body", "<a href=\"{{.}}"),
              HasSubstr("html/template:body: ends in a non-text context"));
}

TEST(Render, UnknownFunctionFailsToParse) {
  EXPECT_EQ(RenderError("body", "{{nope 1}}"), "template: body:1: function \"nope\" not defined");
}

TEST(Render, ExecutionErrorsNameTheTemplate) {
  // The value of "a" is a text and has no field "b". The name given to Render appears both as the
  // place of the error and as the template being executed.
  EXPECT_EQ(RenderError("header", "{{.a.b}}", {{"a", "x"}}),
            "template: header:1:4: executing \"header\" at <.a.b>: can't evaluate field b in type "
            "interface {}");
}

TEST(Render, RandomFunctionsUseTheAlphabet) {
  // The alphabet has no vowels, no "y" and none of the digits 0, 1 and 3, so a name holding one of
  // them fails the match.
  std::regex name("[bcdfghjklmnpqrstvwxz2456789]{8}");
  std::regex email("[bcdfghjklmnpqrstvwxz2456789]{3}@[bcdfghjklmnpqrstvwxz2456789]{3}\\.com");
  // One result could fit the pattern by luck; repeating makes a character outside the alphabet
  // likely to show.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(std::regex_match(RenderOk("{{randomKubernetesName}}"), name));
    EXPECT_TRUE(std::regex_match(RenderOk("{{randEmail}}"), email));
  }
  EXPECT_TRUE(std::regex_match(String(100), std::regex("[bcdfghjklmnpqrstvwxz2456789]{100}")));
  EXPECT_EQ(String(0), "");
}

TEST(Render, RandEnumPicksAnArgument) {
  for (int i = 0; i < 20; ++i)
    EXPECT_THAT(RenderOk(R"({{randEnum "a" "b" "c"}})"), ::testing::AnyOf("a", "b", "c"));
  // Without arguments there is nothing to pick from, and the random draw rejects a range of zero.
  // That fails the render, unlike the decoding errors below.
  EXPECT_EQ(RenderError("t", "{{randEnum}}"),
            "template: t:1:2: executing \"t\" at <randEnum>: error calling randEnum: invalid "
            "argument to Intn");
}

TEST(Render, DigestsAndBase64) {
  EXPECT_EQ(RenderOk(R"({{md5 ""}})"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(RenderOk(R"({{md5 "hello"}})"), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(RenderOk(R"({{base64 "a"}})"), "YQ==");
  EXPECT_EQ(RenderOk(R"({{base64Decode "aGVsbG8="}})"), "hello");
  // Invalid input renders the decoder's message instead of failing.
  EXPECT_EQ(RenderOk(R"({{base64Decode "a$b="}})"), "illegal base64 data at input byte 1");
  // Three characters do not make a full group of four and there is no padding. The message points
  // at byte 0, where the unfinished group starts.
  EXPECT_EQ(RenderOk(R"({{base64Decode "abc"}})"), "illegal base64 data at input byte 0");
}

TEST(Render, GenerateJSONStringTakesAListOrTexts) {
  // The keys come out sorted, not in the order given. In plain text the quotes are escaped for
  // HTML.
  EXPECT_EQ(RenderOk(R"({{generateJSONString .f}})", {{"f", {"b", "a"}}}),
            "{&#34;a&#34;:&#34;random&#34;,&#34;b&#34;:&#34;random&#34;}");
  // Inside a script the same value is written as a quoted JavaScript string, so its quotes get
  // backslashes instead of entities.
  EXPECT_EQ(RenderOk(R"(<script>var x = {{generateJSONString "b" "a"}};</script>)"),
            R"(<script>var x = "{\"a\":\"random\",\"b\":\"random\"}";</script>)");
}

TEST(Render, SecretValueUsesTheGivenGetter) {
  // With default options there is no getter, and using the function fails the render.
  EXPECT_EQ(RenderError("t", R"({{secretValue "db"}})"),
            "template: t:1:2: executing \"t\" at <secretValue \"db\">: error calling secretValue: "
            "no secret getter is installed");
  Options env;
  env.secrets = [](std::string_view name) -> Result<std::string> {
    if (name == "db") return std::string("s3cret");
    return Error("secret " + std::string(name) + " not found");
  };
  EXPECT_EQ(RenderOk(R"({{secretValue "db"}})", json::object(), env), "s3cret");
  // A getter that fails does not fail the render: its message becomes the output.
  EXPECT_EQ(RenderOk(R"({{secretValue "x"}})", json::object(), env), "secret x not found");

  // The record operations hand the environment to every field.
  suite::Request request;
  request.API = R"(/{{secretValue "db"}})";
  request.Header = {{"token", R"({{secretValue "db"}})"}};
  ASSERT_TRUE(Render(&request, json::object(), "", env).ok());
  EXPECT_EQ(request.API, "/s3cret");
  EXPECT_EQ(request.Header.at("token"), "s3cret");
}

TEST(Render, RandomFunctionsDrawFromTheGivenSource) {
  // Two objects with one seed, as each draw moves its source on; a shared one would give the
  // second render other values.
  RandomSource first(42), second(42);
  Options a, b;
  a.random = &first;
  b.random = &second;
  const char* text = R"({{randomKubernetesName}} {{randEmail}} {{randEnum "x" "y" "z"}})";
  std::string out = RenderOk(text, json::object(), a);
  EXPECT_EQ(RenderOk(text, json::object(), b), out);  // one seed, one sequence
  EXPECT_TRUE(std::regex_match(out, std::regex("[bcdfghjklmnpqrstvwxz2456789]{8} "
                                               "[bcdfghjklmnpqrstvwxz2456789]{3}@"
                                               "[bcdfghjklmnpqrstvwxz2456789]{3}\\.com [xyz]")))
      << out;
}

// The seconds from the Unix epoch to an ASN.1 time.
int64_t UnixOf(const ASN1_TIME* t) {
  int days = 0, seconds = 0;
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  // The difference comes as whole days plus the seconds left over, so both parts go into the sum.
  ASN1_TIME_diff(&days, &seconds, epoch, t);
  // ASN1_TIME_set allocated this because it was given no object to fill, so it has to be freed
  // here.
  ASN1_TIME_free(epoch);
  // Widened before the multiplication: from 24856 days on, in January 2038, the product no longer
  // fits 32 bits.
  return int64_t{days} * 86400 + seconds;
}

TEST(Render, FunctionsThatReadTheClockReadTheGivenOne) {
  // One second before midnight on a leap day, so a wrong zone or a wrong day count changes the
  // date.
  testing_support::PinnedClock clock("2028-02-29T23:59:59Z");
  Options env;
  env.clock = &clock;
  // The text "x" is not a time, and the functions given it fall back to the clock's now. Tokyo is
  // nine hours ahead of UTC, which turns 23:59 on February 29 into 08:59 on March 1. From the
  // start of that day to now it is 23h59m59s.
  EXPECT_EQ(
      RenderOk(
          R"({{dateInZone "2006-01-02T15:04:05Z07:00" now "UTC"}} {{htmlDateInZone "x" "UTC"}} )"
          R"({{dateInZone "Jan 2 15:04" "x" "Asia/Tokyo"}} )"
          R"({{ago (toDate "2006-01-02" "2028-02-29")}})",
          json::object(), env),
      "2028-02-29T23:59:59Z 2028-02-29 Mar 1 08:59 23h59m59s");

  // Certificates are valid from the clock's now.
  // (Base64, as the output is escaped for HTML.)
  auto pem =
      golang::Base64Decode(RenderOk(R"({{(genCA "ca" 30).Cert | b64enc}})", json::object(), env));
  ASSERT_TRUE(pem.ok());
  // The BIO reads from the string's memory without copying it, so `pem` must live until the
  // certificate is parsed.
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr) << *pem;
  // 1835481599 is 2028-02-29T23:59:59Z, the pinned time. The end lies the 30 days given to genCA
  // later, at 86400 seconds a day.
  EXPECT_EQ(UnixOf(X509_get0_notBefore(cert)), 1835481599);
  EXPECT_EQ(UnixOf(X509_get0_notAfter(cert)), 1835481599 + 30 * 86400);
  X509_free(cert);

  // The record operations hand the clock to every field.
  suite::Request request;
  // 1.5 is not a time either, so the year printed is the clock's.
  request.API = R"(/{{date "2006" 1.5}})";
  request.Body.Value = R"({{dateInZone "01-02" now "UTC"}})";
  ASSERT_TRUE(Render(&request, json::object(), "", env).ok());
  EXPECT_EQ(request.API, "/2028");
  EXPECT_EQ(request.Body.Value, "02-29");
}

TEST(RenderSuite, DropsOneTrailingSlashAndStoresParams) {
  suite::TestSuite s;
  s.API = "{{.host}}/";
  s.Param = {{"token", "t-{{.id}}"}, {"plain", "p"}};
  json data = {{"host", "http://h"}, {"id", 7}};
  ASSERT_TRUE(Render(&s, &data).ok());
  EXPECT_EQ(s.API, "http://h");
  EXPECT_EQ(s.Param.at("token"), "t-7");
  // The rendered parameters are put into the caller's data under "param", which is where request
  // templates look for them.
  EXPECT_EQ(data["param"], (json{{"token", "t-7"}, {"plain", "p"}}));

  suite::TestSuite twice;
  twice.API = "http://h//";
  // Starts as JSON null, not as an object. Rendering turns it into one and adds "param" even
  // though the suite has no parameters.
  json empty;
  ASSERT_TRUE(Render(&twice, &empty).ok());
  EXPECT_EQ(twice.API, "http://h/");
  EXPECT_TRUE(empty.contains("param"));
}

TEST(RenderSuite, FailedAddressLeavesTheSuiteAsItWas) {
  suite::TestSuite s;
  s.API = "{{.x";
  s.Param = {{"a", "{{1}}"}};
  json data = json::object();
  Status st = Render(&s, &data);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "template: base api:1: unclosed action");
  EXPECT_EQ(s.API, "{{.x");
  // The address is rendered before the parameters, so its failure ends the work before anything is
  // stored in the data.
  EXPECT_FALSE(data.contains("param"));
}

TEST(RenderSuite, FailedParameterStillStoresParams) {
  suite::TestSuite s;
  s.Param = {{"a", "{{1}}"}, {"b", "{{nope}}"}, {"c", "{{2}}"}};
  json data = json::object();
  Status st = Render(&s, &data);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "template: parameter:1: function \"nope\" not defined");
  // The parameters are rendered in the order of their keys. "a" is done when "b" fails and "c" is
  // never reached, yet the map is stored as it stands, half rendered.
  EXPECT_EQ(data["param"]["a"], "1");
  EXPECT_EQ(data["param"]["c"], "{{2}}");
}

TEST(RenderRequest, RendersFieldsAndDefaultsTheMethod) {
  suite::Request r;
  r.API = "/users/{{.param.id}}";
  // A method of nothing but blanks counts as missing and becomes GET.
  r.Method = "  ";
  r.Header = {{"Authorization", "Bearer {{.param.token}}"}};
  r.Body.Value = R"({"q": "{{.param.q}}"})";
  r.Body.isJson = true;
  r.Form = {{"f", "{{.param.id}}"}};
  r.Query = {{"keep", "{{.param.id}}"}};
  r.Cookie = {{"c", "{{.param.id}}"}};
  json data = {{"param", {{"id", "42"}, {"token", "t"}, {"q", "a\"b"}}}};
  ASSERT_TRUE(Render(&r, data, "").ok());
  EXPECT_EQ(r.API, "/users/42");
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Header.at("Authorization"), "Bearer t");
  EXPECT_EQ(r.Body.Value, R"({"q": "a&#34;b"})");
  // Rendering clears the flag, although the value still looks like JSON.
  EXPECT_FALSE(r.Body.isJson);
  EXPECT_EQ(r.Form.at("f"), "42");
  // Query values and cookies are not rendered here and keep their template text.
  EXPECT_EQ(r.Query.at("keep"), "{{.param.id}}");
  EXPECT_EQ(r.Cookie.at("c"), "{{.param.id}}");

  suite::Request post;
  post.Method = " POST";
  ASSERT_TRUE(Render(&post, data, "").ok());
  // The trimming decides only whether the method is blank. One with content keeps its leading
  // space.
  EXPECT_EQ(post.Method, " POST");
}

TEST(RenderRequest, WrapsAddressFailures) {
  suite::Request r;
  r.API = "{{.x";
  Status st = Render(&r, json::object(), "");
  ASSERT_FALSE(st.ok());
  // The address error is wrapped with the template text itself, unlike the body error in the next
  // test.
  EXPECT_EQ(st.error().message(), "failed render '{{.x', template: api:1: unclosed action");
  EXPECT_EQ(r.API, "{{.x");
}

TEST(RenderRequest, KeepsEarlierFieldsWhenALaterOneFails) {
  suite::Request r;
  r.API = "{{1}}";
  r.Header = {{"A", "{{2}}"}};
  r.Body.Value = "{{nope}}";
  r.Form = {{"f", "{{3}}"}};
  Status st = Render(&r, json::object(), "");
  ASSERT_FALSE(st.ok());
  // The order is address, header, body, form. The body fails, so the first two are already
  // rendered and the form still holds its template.
  EXPECT_EQ(st.error().message(), "template: body:1: function \"nope\" not defined");
  EXPECT_EQ(r.API, "1");
  EXPECT_EQ(r.Header.at("A"), "2");
  EXPECT_EQ(r.Form.at("f"), "{{3}}");
}

TEST(RenderRequest, ReadsTheBodyFileUnderTheDataDirectory) {
  testing_support::TempDir dir;
  { std::ofstream(dir.path() + "/body.json") << "\n  {\"id\": {{.id}}}  \n"; }
  json data = {{"id", 3}};
  // Four spellings of one file. A leading slash means the data directory, steps upwards stop
  // there, and "x/.." cancels out although no "x" exists.
  for (std::string file : {"body.json", "/body.json", "../../body.json", "./x/../body.json"}) {
    suite::Request r;
    r.BodyFromFile = file;
    // The file takes the place of this value. Its content is rendered and trimmed like any other
    // text.
    r.Body.Value = "ignored";
    ASSERT_TRUE(Render(&r, data, dir.path()).ok()) << file;
    EXPECT_EQ(r.Body.Value, "{\"id\": 3}") << file;
  }
  // Without a data directory the file is relative to the working directory.
  suite::Request relative;
  // This path leads to the file only from a directory next to the temporary one, so the test must
  // not run from such a place.
  relative.BodyFromFile = "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/body.json";
  ASSERT_FALSE(Render(&relative, data, "").ok());

  suite::Request missing;
  missing.BodyFromFile = "nope.json";
  Status st = Render(&missing, data, dir.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "open " + dir.path() + "/nope.json: no such file or directory");
}

TEST(RenderAPI, JoinsPathsThatBeginWithASlash) {
  suite::Request r;
  r.API = "/v1/x";
  RenderAPI(&r, "http://h");
  EXPECT_EQ(r.API, "http://h/v1/x");
  // Without a leading slash the address is left alone, even if it is no full URL.
  r.API = "v1/x";
  RenderAPI(&r, "http://h");
  EXPECT_EQ(r.API, "v1/x");
  r.API = "https://other/x";
  RenderAPI(&r, "http://h");
  EXPECT_EQ(r.API, "https://other/x");
}

TEST(RenderResponse, DefaultsTheStatusAndMovesRenderedKeys) {
  suite::Response e;
  // The first key is a template, so its entry moves to the rendered key "items". Values that are
  // not texts, the list and the 5, keep their type.
  e.BodyFieldsExpect = {{"{{.k}}", json{1, 2}}, {"name", "{{.v}}"}, {"n", 5}};
  json data = {{"k", "items"}, {"v", "x"}};
  ASSERT_TRUE(Render(&e, data).ok());
  // A status of zero means that none was given and becomes 200, while the 404 below is kept.
  EXPECT_EQ(e.StatusCode, 200);
  EXPECT_EQ(e.BodyFieldsExpect,
            (std::map<std::string, suite::Value>{{"items", json{1, 2}}, {"name", "x"}, {"n", 5}}));

  suite::Response kept;
  kept.StatusCode = 404;
  ASSERT_TRUE(Render(&kept, data).ok());
  EXPECT_EQ(kept.StatusCode, 404);

  suite::Response bad;
  bad.BodyFieldsExpect = {{"{{nope}}", 1}};
  Status st = Render(&bad, data);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "template: bodyFieldsExpect key:1: function \"nope\" not defined");
}

TEST(CustomFunctions, TableAndPhraseGenerators) {
  const auto& table = CustomFunctions();
  // The checks below reach entries by position, so the order of the table matters as well as its
  // size. The third entry has no name and is used here through its phrase alone.
  ASSERT_EQ(table.size(), 9u);
  std::vector<std::string_view> names;
  for (const auto& e : table) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"generateJSONString", "randomKubernetesName", "",
                                                  "secretValue", "md5", "base64", "base64Decode",
                                                  "randEnum", "randEmail"}));
  std::string out;
  PhraseContext ctx;
  // The generators write to the string this pointer leads to, so `out` has to outlive the calls.
  ctx.values[kContextBufferKey] = &out;
  // The text is split at the commas and the blanks around each part are dropped before it is
  // quoted.
  ASSERT_TRUE(table[0].phrase_generator(ctx, " a , b,c ").ok());
  EXPECT_EQ(out, R"({{generateJSONString "a" "b" "c"}})");
  out.clear();
  ASSERT_TRUE(table[1].phrase_generator(ctx, "whatever").ok());
  EXPECT_EQ(out, "{{randomKubernetesName}}");
  out.clear();
  ASSERT_TRUE(table[2].phrase_generator(ctx, "12").ok());
  EXPECT_EQ(out, "{{randAlpha 12}}");
  EXPECT_TRUE(std::regex_match("生成随机字符串，长度 12",
                               std::regex(std::string(table[2].phrase_pattern))));
  // Without a writer nothing is written, and the generator still succeeds.
  EXPECT_TRUE(table[1].phrase_generator(PhraseContext{}, "").ok());
}

TEST(Render, RunsConcurrently) {
  // Renders share the function table, the regular expression cache, the
  // time zones and the random sources.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread takes its own copy of `t`, because the loop changes the variable while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string zone = t % 2 ? "Europe/Berlin" : "Asia/Tokyo";
        auto r = Render(
            "t",
            "{{.a}}-{{randomKubernetesName}}{{regexFind \"[0-9]+\" \"x" + std::to_string(i % 7) +
                "\"}}{{semverCompare \"^1.0\" \"1.2.3\"}}{{dateInZone \"\" 0 \"" + zone + "\"}}",
            json{{"a", i}});
        // The random name rules out comparing the text, so the length is checked: the digits of i,
        // then 9 for the dash and the eight-character name, 1 for the digit found by regexFind and
        // 4 for "true". An empty date layout adds nothing. For i = 12 that makes 16.
        if (!r.ok() || r->size() != std::to_string(i).size() + 9 + 1 + 4) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vtr::render
