/*
 * Checks the header helpers: a key is recased word by word unless it holds a character no field
 * name may have, and a value may be empty or hold a tab, but no line break or DEL.
 */
#include "net/header.h"

#include <gtest/gtest.h>

namespace vtr::net {
namespace {

TEST(Header, CanonicalHeaderKey) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("X-REQUEST-ID"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

TEST(Header, TokensAndFieldValues) {
  EXPECT_TRUE(IsToken("X-Custom_1!"));
  EXPECT_FALSE(IsToken(""));
  EXPECT_FALSE(IsToken("BAD METHOD"));
  EXPECT_FALSE(IsToken("na:me"));
  EXPECT_TRUE(IsFieldValue("a\tb ; c"));
  EXPECT_TRUE(IsFieldValue(""));
  EXPECT_FALSE(IsFieldValue("1\r\nX-Injected: yes"));
  EXPECT_FALSE(IsFieldValue("del\x7f"));
}

}  // namespace
}  // namespace vtr::net
