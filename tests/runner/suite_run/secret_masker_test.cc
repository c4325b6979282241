// Masking of secret values in output and reports.
#include "runner/suite_run/secret_masker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "golang/encoding.h"
#include "runner/suite_run/reports.h"
#include "runner/suite_run/secret_store.h"

namespace vtr::runner::suite_run {
namespace {

using testing::HasSubstr;
using testing::Not;

// Turns standard base64 into the URL-safe alphabet; the padding stays as it is.
std::string UrlSafe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

TEST(SecretMasker, MasksEveryFormOfAValue) {
  SecretMasker masker;
  EXPECT_EQ(masker.Mask("nothing known"), "nothing known");
  masker.Add("p+ss&\"word\"");
  // An empty value must not count as a secret: it would match at every position of a text.
  masker.Add("");
  EXPECT_EQ(masker.Mask("a p+ss&\"word\" b"), "a *** b");
  // The value is also found HTML-escaped, JSON-escaped and query-escaped. In each form the whole
  // escaped run becomes one ***, and the text around it stays.
  EXPECT_EQ(masker.Mask("rendered p&#43;ss&amp;&#34;word&#34;"), "rendered ***");
  EXPECT_EQ(masker.Mask(R"({"k":"p+ss&\"word\""})"), R"({"k":"***"})");
  EXPECT_EQ(masker.Mask("?q=p%2Bss%26%22word%22"), "?q=***");
}

TEST(SecretMasker, MasksTheFormsAServerEchoesBack) {
  SecretMasker masker;
  const std::string secret = "open sesame 42";
  masker.Add(secret);
  const std::string b64 = "b3BlzbRfFORpjZKgILL=";  // base64 of the secret
  // Base64 encodes three bytes at a time, so the characters that stand for the secret depend on
  // what precedes it. "u:", "ab:" and "abc:" put 2, 3 and 4 bytes in front, which covers all three
  // alignments. In the last case the bytes fb ff 3a encode to +/86, so UrlSafe really has
  // something to change.
  struct Case {
    std::string text;
  } cases[] = {
      {"path /v1/open%20sesame%2042/items"},
      {"b64 " + b64},
      {"json {\"k\": \"\\u006f\\u0070\\u0065\\u006e\\u0020\\u0073\\u0065\\u0073\\u0061"
       "\\u006d\\u0065\\u0020\\u0034\\u0032\"}"},
      // Base64 of "NAME:SECRET" for names of each length modulo 3.
      {"user " + golang::Base64Encode("u:" + secret)},
      {"user " + golang::Base64Encode("ab:" + secret)},
      {"user " + golang::Base64Encode("abc:" + secret)},
      {"url-safe " + UrlSafe(golang::Base64Encode("\xfb\xff:" + secret))},
  };
  for (const Case& c : cases) {
    std::string masked = masker.Mask(c.text);
    EXPECT_THAT(masked, HasSubstr("***")) << c.text;
    // Nothing left decodes to the secret or its longer part.
    EXPECT_THAT(masked, Not(HasSubstr("sesame"))) << masked;
    // This is how "esam" from the middle of the secret encodes when it starts a group of three
    // bytes, as it does in b64.
    EXPECT_THAT(masked, Not(HasSubstr("ZXNhbW"))) << masked;
  }
  // A Basic credential that holds a secret goes whole.
  EXPECT_EQ(masker.Mask("Authorization: Basic " + golang::Base64Encode("ci-bot:" + secret)),
            "Authorization: Basic ***");
  // A credential without a known secret is left readable.
  EXPECT_EQ(masker.Mask("Basic " + golang::Base64Encode("ci-bot:other")),
            "Basic " + golang::Base64Encode("ci-bot:other"));
  EXPECT_EQ(masker.Mask("plain words stay"), "plain words stay");
}

TEST(SecretMasker, CatchesAValueSplitAcrossWrites) {
  SecretMasker masker;
  masker.Add("0123456789");
  std::string pending, out;
  // The value is cut after five digits, then after one. A tail such as 01234 may be the start of a
  // secret, so MaskStream holds it in pending until later input settles the matter.
  for (std::string_view piece : {"log 01234", "56789 and 0", "123456789", " end"}) {
    out += masker.MaskStream(&pending, piece, false);
    EXPECT_THAT(out, Not(HasSubstr("01234")));
  }
  // The final call passes true to release what is still held back; without it the end of the
  // output could be lost.
  out += masker.MaskStream(&pending, "", true);
  EXPECT_EQ(out, "log *** and *** end");
  EXPECT_EQ(pending, "");
}

TEST(SecretStore, GivenValuesThenTheEnvironment) {
  SecretMasker masker;
  SecretStore store(&masker);
  render::SecretGetter get = store.Getter();
  // Both of the next two variables could serve "db-password", and the exact name wins. "normal" is
  // therefore never handed out, and Mask leaves it readable below.
  setenv("VTR_SECRET_db-password", "exact", 1);
  setenv("VTR_SECRET_DB_PASSWORD", "normal", 1);
  setenv("VTR_SECRET_API_KEY", "k3y!", 1);
  setenv("VTR_SECRET_PIN", "123", 1);
  ASSERT_TRUE(store.Add("given", "from-flag", "--secret").ok());
  EXPECT_EQ(*get("given"), "from-flag");
  EXPECT_EQ(*get("db-password"), "exact");
  // With no exact match, the name is tried in upper case with punctuation as underscores: api.key
  // becomes API_KEY.
  EXPECT_EQ(*get("api.key"), "k3y!");
  EXPECT_TRUE(store.TakeMisses().ok());
  EXPECT_EQ(masker.Mask("exact normal from-flag"), "*** normal ***");  // given or handed out

  // A miss answers its message (which secretValue renders) and is kept for
  // this thread until taken.
  Result<std::string> missing = get("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "secret \"nope\" is not set: pass --secret nope=VALUE or a --secret-file, or set the "
            "environment variable VTR_SECRET_NOPE");
  EXPECT_FALSE(get("pin").ok());  // too short to mask
  // Misses belong to the thread that asked. Another thread finds none, and its call does not clear
  // the ones waiting here.
  std::thread([&] { EXPECT_TRUE(store.TakeMisses().ok()); }).join();
  Status misses = store.TakeMisses();
  ASSERT_FALSE(misses.ok());
  EXPECT_THAT(misses.error().message(), HasSubstr("\"nope\" is not set"));
  EXPECT_THAT(misses.error().message(),
              HasSubstr("secret \"pin\" from VTR_SECRET_PIN is shorter than 4 characters"));
  // Taking the misses also clears them.
  EXPECT_TRUE(store.TakeMisses().ok());

  Status short_value = store.Add("x", "abc", "--secret");
  ASSERT_FALSE(short_value.ok());
  EXPECT_THAT(short_value.error().message(), HasSubstr("from --secret is shorter than 4"));
  // A refused value is not passed on to the masker.
  EXPECT_EQ(masker.Mask("abc"), "abc");
}

TEST(Reports, EscapeAndMask) {
  SuiteResult suite;
  suite.file = "a.yaml";
  suite.name = "s<1>";
  CaseResult failed;
  failed.name = "c\"1\"";
  failed.outcome = CaseOutcome::kFailed;
  failed.error = "line one & more\nline two with tok";
  // Holds what a report cannot carry as it is: a control character XML forbids, a byte that is not
  // UTF-8, and the end mark of a CDATA section. The first two each come out as U+FFFD, the bytes
  // EF BF BD.
  failed.mutable_details().body = std::string("bin\x01\xff tok ]]>");
  ExchangeDetail exchange;
  exchange.sent = exchange.received = true;
  exchange.status = "500";
  failed.mutable_details().exchange = std::make_shared<const ExchangeDetail>(exchange);
  suite.cases.push_back(failed);
  CaseResult passed;
  // The outcome keeps its default, which the totals count as passed. The body of a passed case is
  // left out of both reports.
  passed.name = "ok";
  passed.mutable_details().body = "not reported";
  suite.cases.push_back(passed);
  SecretMasker masker;
  masker.Add("tok");
  TextMask mask = [&masker](std::string_view text) { return masker.Mask(text); };

  std::string xml = JUnitReport({suite}, mask);
  EXPECT_THAT(xml, HasSubstr("<testsuite name=\"s&lt;1&gt;\" file=\"a.yaml\" tests=\"2\" "
                             "failures=\"1\" errors=\"0\" skipped=\"0\""));
  EXPECT_THAT(xml, HasSubstr("<testcase name=\"c&quot;1&quot;\" classname=\"s&lt;1&gt;\""));
  // The message attribute takes only the first line of the error; the element text has all of it.
  EXPECT_THAT(xml, HasSubstr("<failure message=\"line one &amp; more\" type=\"failure\">"
                             "line one &amp; more\nline two with ***</failure>"));
  EXPECT_THAT(xml, HasSubstr("bin\xEF\xBF\xBD\xEF\xBF\xBD *** ]]&gt;"));
  EXPECT_THAT(xml, Not(HasSubstr("not reported")));

  // Parsing throws on invalid JSON, so getting past this line also shows that the raw bytes in the
  // body did not spoil the report.
  nlohmann::json report = nlohmann::json::parse(JsonReport({suite}, mask));
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["suites"][0]["cases"][0]["error"], "line one & more\nline two with ***");
  EXPECT_FALSE(report["suites"][0]["cases"][1].contains("body"));
}

}  // namespace
}  // namespace vtr::runner::suite_run
