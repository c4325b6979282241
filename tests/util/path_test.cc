/*
 * Checks that paths are cleaned and joined as Go does it, and that containment is decided after
 * ".." has been resolved.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include "golang/path.h"

namespace vtr::util {
namespace {

TEST(Path, CleanJoinAndWithinAsGoDoes) {
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {
      {"", "."},         {"a//b/./c/..", "a/b"},
      {"/../x", "/x"},   {"../../a", "../../a"},
      {"a/../..", ".."}, {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(golang::CleanPath(c.in), c.clean) << c.in;
  EXPECT_EQ(golang::JoinPath("/tmp", "/etc"), "/tmp/etc");
  EXPECT_EQ(golang::JoinPath("/tmp/", ""), "/tmp");
  EXPECT_EQ(golang::JoinPath("", ""), "");
  EXPECT_TRUE(IsWithin("/tmp", "/tmp/a/../b"));
  // The match must end at a separator: "/tmp" is a prefix of "/tmpx" but not its parent.
  EXPECT_FALSE(IsWithin("/tmp", "/tmpx"));
  EXPECT_FALSE(IsWithin("/tmp", "/tmp/../etc"));
  EXPECT_TRUE(IsWithin(".", "a/b"));
  EXPECT_FALSE(IsWithin(".", "../a"));
}

}  // namespace
}  // namespace vtr::util
