/*
 * Checks that RawQuery returns the query undecoded, gives "" for both an empty and an absent one,
 * and leaves a "?" after "#" to the fragment.
 */
#include "net/address.h"

#include <gtest/gtest.h>

namespace vtr::net {
namespace {

TEST(RawQuery, AsTheTransportReadsTheAddress) {
  struct Case {
    std::string address, query;
  } cases[] = {
      {"http://h/x?suite=a%20b&x", "suite=a%20b&x"},
      {"https://h:8080/x?", ""},
      {"http://h/x", ""},
      {"http://h/x#top?no", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> query = RawQuery(c.address);
    ASSERT_TRUE(query.ok()) << c.address << ": " << query.error().message();
    EXPECT_EQ(*query, c.query) << c.address;
  }
  Result<std::string> bad = RawQuery("http://a b/");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from 0 matches only a prefix, so the reason after it may vary.
  EXPECT_EQ(bad.error().message().rfind("parse \"http://a b/\": ", 0), 0u) << bad.error().message();
}

}  // namespace
}  // namespace vtr::net
