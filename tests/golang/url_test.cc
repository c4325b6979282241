// url.Parse: what parses (and into which host, port and path) and what
// does not.
#include "golang/url.h"

#include <gtest/gtest.h>

namespace vtr::golang {
namespace {

TEST(ParseURL, Parts) {
  struct Row {
    const char* url;
    const char* hostname;
    const char* port;
    const char* path;
  };
  const Row rows[] = {
      {"http://example.test:8080/api/users?x=1#top", "example.test", "8080", "/api/users"},
      {"https://user:pw@example.test/a%20b", "example.test", "", "/a b"},
      {"http://[::1]:9000/v6", "::1", "9000", "/v6"},
      {"http://[fe80::1%25en0]/zone", "fe80::1%en0", "", "/zone"},
      {"http://host:/empty-port", "host", "", "/empty-port"},
      {"HTTP://Host/", "Host", "", "/"},
      {"/users", "", "", "/users"},
      {"relative/path", "", "", "relative/path"},
      {"", "", "", ""},
      {"//authority/only", "authority", "", "/only"},
      {"localhost:8080/x", "", "", ""},  // the scheme "localhost", opaque
      {"http://h/a+b%2Fc", "h", "", "/a+b/c"},
      {"http://h?", "h", "", ""},
      {"http://h:80:90/", "h:80", "90", "/"},  // the last colon starts the port
  };
  for (const Row& row : rows) {
    auto url = ParseURL(row.url);
    ASSERT_TRUE(url.ok()) << row.url << ": " << url.error().message();
    EXPECT_EQ(url->Hostname(), row.hostname) << row.url;
    EXPECT_EQ(url->Port(), row.port) << row.url;
    EXPECT_EQ(url->path, row.path) << row.url;
  }
}

TEST(ParseURL, WhatFails) {
  struct Row {
    const char* url;
    bool fails;
  };
  const Row rows[] = {
      {"http://h:port/", true},   // port not numeric
      {":no-scheme", true},       // missing scheme
      {"1st:seg", true},          // no scheme, so a colon in the first segment
      {"a:b/c", false},           // the scheme "a", opaque
      {"./a:b", false},           // the colon is not in the first segment
      {"http://h/%zz", true},     // bad escape
      {"http://h/%4", true},      // short escape
      {"http://h/\n", true},      // control byte
      {"http://[::1/", true},     // missing ]
      {"http://a b/", true},      // blank in host
      {"http://h{x}/", true},     // brace in host
      {"http://us er@h/", true},  // bad user information
      {"http://h/#%zz", true},    // bad escape in the fragment
  };
  for (const Row& row : rows) EXPECT_EQ(!ParseURL(row.url).ok(), row.fails) << row.url;
}

}  // namespace
}  // namespace vtr::golang
