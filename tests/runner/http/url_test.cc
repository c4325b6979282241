// Addresses and queries as the HTTP runner sends them.
#include "golang/url.h"

#include <gtest/gtest.h>

#include "runner/http/cookies.h"

namespace vtr::runner::http {
namespace {

TEST(URL, SplitsAndRebuilds) {
  struct Case {
    const char* text;
    const char* sent;  // String()
    const char* host;  // Hostname()
    const char* redacted;
  } cases[] = {
      {"HTTP://Example.com:8080/a/b?x=1#frag", "http://Example.com:8080/a/b?x=1", "Example.com",
       "http://Example.com:8080/a/b?x=1"},
      {"http://u:p%40ss@h/p", "http://u:p%40ss@h/p", "h", "http://u:***@h/p"},
      {"http://[::1]:9/a b/%2F\"", "http://[::1]:9/a%20b/%2F%22", "::1",
       "http://[::1]:9/a%20b/%2F%22"},
      {"http://h", "http://h", "h", "http://h"},
      {"/relative?q", "/relative?q", "", "/relative?q"},
  };
  for (const Case& c : cases) {
    Result<golang::WrittenURL> url = golang::ParseWrittenURL(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->String(), c.sent) << c.text;
    EXPECT_EQ(url->Hostname(), c.host) << c.text;
    EXPECT_EQ(url->Redacted(), c.redacted) << c.text;
  }
}

TEST(URL, RejectsWhatCannotBeSent) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"http://h/\r\nX: y",
       "parse \"http://h/\\r\\nX: y\": net/url: invalid control character in URL"},
      {":8080/x", "parse \":8080/x\": missing protocol scheme"},
      {"127.0.0.1:8080/x",
       "parse \"127.0.0.1:8080/x\": first path segment in URL cannot contain colon"},
      {"http://h:80a/", "parse \"http://h:80a/\": invalid port \":80a\" after host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://u:pw@h:x/", "parse \"http://u:***@h:x/\": invalid port \":x\" after host"},
  };
  for (const Case& c : cases) {
    Result<golang::WrittenURL> url = golang::ParseWrittenURL(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error().message(), c.message);
  }
  // An address without "//" after its scheme is opaque: nothing to send to.
  Result<golang::WrittenURL> opaque = golang::ParseWrittenURL("localhost:8080/x");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_EQ(opaque->host, "");
}

TEST(Query, ParsesMergesAndEncodes) {
  golang::QueryValues values = golang::ParseQuery("b=2&a=1&a=%41+b&bad=%zz&semi=1;2&&flag");
  EXPECT_EQ(values, (golang::QueryValues{{"a", {"1", "A b"}}, {"b", {"2"}}, {"flag", {""}}}));
  values["a"].push_back("&=/?");
  EXPECT_EQ(golang::EncodeQuery(values), "a=1&a=A+b&a=%26%3D%2F%3F&b=2&flag=");
  EXPECT_EQ(golang::EncodeQuery({}), "");
  EXPECT_EQ(golang::QueryEscape("ü~-_."), "%C3%BC~-_.");
}

TEST(Cookies, ReadAndSend) {
  EXPECT_EQ(ParseSetCookie("sid=abc; Path=/; HttpOnly"), (Cookie{"sid", "abc"}));
  EXPECT_EQ(ParseSetCookie("q=\"quoted\""), (Cookie{"q", "quoted"}));
  EXPECT_EQ(ParseSetCookie("empty="), (Cookie{"empty", ""}));
  // A cookie without "=", with a space in its name or with a backslash in its value gives no
  // cookie at all, not a partly read one.
  EXPECT_FALSE(ParseSetCookie("no-equals").has_value());
  EXPECT_FALSE(ParseSetCookie("bad name=1").has_value());
  EXPECT_FALSE(ParseSetCookie("v=a\\b").has_value());

  EXPECT_EQ(CookieHeader("", {{"a", "1"}, {"b", "x y"}}), "a=1; b=\"x y\"");
  // A header set by the caller comes first and the stored cookies follow it. CR and LF in a name
  // each become "-", so "n\r\n" gives "n--"; in a value the CR, LF, semicolon and quote are
  // removed, leaving "vok". Without this a cookie could start a new header line or a second
  // cookie.
  EXPECT_EQ(CookieHeader("own=1", {{"n\r\n", "v\r\n;\"ok"}}), "own=1; n--=vok");
}

}  // namespace
}  // namespace vtr::runner::http
