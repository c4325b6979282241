// The body an HTTP case sends: a form, the text, or a file's content.
#include "runner/http/request_body.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr::runner::http {
namespace {

TEST(RequestGetBody, FormUrlEncodedSortedAndEscaped) {
  suite::Request r;
  r.Form = {{"b", "2"}, {"a", "x y&z"}};
  r.Header = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.Body.Value = "ignored";
  auto body = GetBody(&r);
  ASSERT_TRUE(body.ok());
  ASSERT_TRUE(body->has_value());
  EXPECT_EQ((*body)->data, "a=x+y%26z&b=2");
}

TEST(RequestGetBody, FormWithoutMatchingContentTypeHasNoBody) {
  const char* types[] = {"", "application/json", "multipart/form-data; charset=utf-8"};
  for (const char* type : types) {
    suite::Request r;
    r.Form = {{"a", "1"}};
    r.Body.Value = "text";
    if (*type) r.Header["Content-Type"] = type;
    auto body = GetBody(&r);
    ASSERT_TRUE(body.ok());
    EXPECT_FALSE(body->has_value()) << type;
  }
  suite::Request lower;
  lower.Form = {{"a", "1"}};
  lower.Header["content-type"] = "application/x-www-form-urlencoded";
  EXPECT_FALSE(GetBody(&lower)->has_value());
}

TEST(RequestGetBody, MultipartRewritesContentTypeOnce) {
  suite::Request r;
  r.Form = {{"name", "value"}, {"q\"uote", "v2"}};
  r.Header["Content-Type"] = "multipart/form-data";
  auto body = GetBody(&r);
  ASSERT_TRUE(body.ok() && body->has_value());
  const std::string header = r.Header["Content-Type"];
  ASSERT_EQ(header.rfind("multipart/form-data; boundary=", 0), 0u);
  const std::string boundary = header.substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_FALSE(boundary.empty());
  EXPECT_EQ((*body)->data, "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue"
                               "\r\n--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"q\\\"uote\"\r\n\r\nv2"
                               "\r\n--" +
                               boundary + "--\r\n");
  // The header now carries the boundary: a second call finds no exact match.
  EXPECT_FALSE(GetBody(&r)->has_value());
}

TEST(RequestGetBody, TextThenFileThenNothing) {
  suite::Request r;
  r.Body.Value = "hello";
  EXPECT_EQ((*GetBody(&r))->data, "hello");

  testing_support::TempDir dir;
  const std::string file = dir.path() + "/body.txt";
  testing_support::WriteFile(file, "from file");
  suite::Request f;
  f.BodyFromFile = file;
  EXPECT_EQ((*GetBody(&f))->data, "from file");

  suite::Request missing;
  missing.BodyFromFile = dir.path() + "/none.txt";
  auto error = GetBody(&missing);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message(), "open " + dir.path() + "/none.txt: no such file or directory");

  suite::Request empty;
  EXPECT_FALSE(GetBody(&empty)->has_value());
}

}  // namespace
}  // namespace vtr::runner::http
