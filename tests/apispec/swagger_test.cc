/*
 * Tests decoding of Swagger documents from a stream and from a URL, lookup of a path and method in
 * them, and reading of the first value of a header. The decoder fills a Swagger and answers a
 * separate Status, so a partly decoded document can be inspected after an error. ParseURLToSwagger
 * adds a third outcome, success without a document, and callers must check the optional as well as
 * the Status.
 */
#include "apispec/swagger.h"

#include <gtest/gtest.h>

#include <sstream>

#include "apispec/headers.h"
#include "apispec/http_client.h"
#include "httpserver/http_test_server.h"

namespace vtr::apispec {
namespace {

// Keys are in mixed case on purpose. The document has six operations: three under /users/{id},
// counting the null put, two under /users and one under /bad(.
constexpr const char* kDocument = R"({
  "swagger": "2.0",
  "info": {"title": "Users", "version": "1"},
  "PATHS": {
    "/users/{id}": {"GET": {"operationId": "getUser",
                            "parameters": [{"name": "id", "in": "path", "required": true,
                                            "schema": {"type": "string"}}]},
                    "delete": {}, "put": null},
    "/users": {"get": {}, "post": {"summary": "add"}},
    "/bad(": {"get": {}}
  }
})";

// Returns what was decoded even when parsing failed; a test that cares about failure passes
// `status`.
Swagger Parse(const std::string& text, Status* status = nullptr) {
  std::istringstream in(text);
  Swagger doc;
  Status parsed = ParseStreamToSwagger(in, &doc);
  if (status) *status = parsed;
  return doc;
}

TEST(Swagger, DecodesWithoutRegardToCase) {
  Status status;
  Swagger doc = Parse(kDocument, &status);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(doc.SwaggerVersion, "2.0");
  EXPECT_EQ(doc.Info.Title, "Users");
  // Checked before the lookups below, since operator[] would insert an empty path and hide its
  // absence.
  ASSERT_EQ(doc.Paths.count("/users/{id}"), 1u);
  const SwaggerAPI& get = doc.Paths["/users/{id}"]["GET"];
  EXPECT_EQ(get.OperationId, "getUser");
  ASSERT_EQ(get.Parameters.size(), 1u);
  EXPECT_EQ(get.Parameters[0].In, "path");
  EXPECT_TRUE(get.Parameters[0].Required);
  EXPECT_EQ(get.Parameters[0].Schema.Type, "string");
  EXPECT_EQ(doc.APICount(), 6u);
}

// Document paths act as patterns searched for within the requested path, so /api/users/7 with post
// is found through /users. Methods compare without regard to case, and path and method must fit
// the same entry: /users has no patch.
TEST(Swagger, HaveAPI) {
  Swagger doc = Parse(kDocument);
  struct Case {
    const char* path;
    const char* method;
    bool want;
  } cases[] = {
      {"/users/7", "get", true},  // pattern /users/{id}, method key GET
      {"/users/7", "DELETE", true}, {"/api/users/7", "post", true},  // /users matches anywhere
      {"/groups", "get", false},    {"/users", "patch", false},
      {"/bad(", "get", false},  // not a valid expression: never matches
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.HaveAPI(c.path, c.method), c.want) << c.path << " " << c.method;
  }
  Swagger greedy;
  // operator[] alone creates the entry; an operation without content is enough for the lookup.
  greedy.Paths["/users/{id}/books/{bookId}"]["get"];
  // The path matches although it has no books segment, so placeholders are not matched segment by
  // segment.
  EXPECT_TRUE(greedy.HaveAPI("/users/1/anything", "get"));
}

TEST(Swagger, DecodingErrorsKeepWhatWasDecoded) {
  Status status;
  // The number 2 is an error for the string field, but decoding continues and the title after it
  // is still filled.
  Swagger doc = Parse(R"({"swagger": 2, "info": {"title": "T"}})", &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "json: cannot unmarshal number into Go struct field Swagger.swagger of type string");
  EXPECT_EQ(doc.Info.Title, "T");
  Parse("{not json", &status);
  EXPECT_FALSE(status.ok());
}

TEST(Swagger, ParseURL) {
  testing_support::HttpTestServer http;
  http.Serve("/doc.json", {.content_type = "application/json", .body = kDocument});
  std::optional<Swagger> doc;
  ASSERT_TRUE(ParseURLToSwagger(http.URL("/doc.json"), &doc).ok());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->APICount(), 6u);

  // A non-200 answer is no document and no error.
  Status missing = ParseURLToSwagger(http.URL("/none.json"), &doc);
  EXPECT_TRUE(missing.ok());
  // `doc` held a document from the first call, so this also shows that the old one is cleared.
  EXPECT_FALSE(doc.has_value());
}

TEST(Headers, GetFirstHeaderValue) {
  HeaderMap header{{"Content-Type", {"application/json; charset=utf-8", "text/plain"}},
                   {"Empty", {}}};
  // The first of the two values is taken and cut at the semicolon.
  EXPECT_EQ(GetFirstHeaderValue(header, "Content-Type"), "application/json");
  // The lookup is by exact key, so another spelling counts as missing and gives an empty string,
  // as does a header without values.
  EXPECT_EQ(GetFirstHeaderValue(header, "content-type"), "");
  EXPECT_EQ(GetFirstHeaderValue(header, "Empty"), "");
  EXPECT_EQ(GetFirstHeaderValue(header, "Missing"), "");
}

}  // namespace
}  // namespace vtr::apispec
