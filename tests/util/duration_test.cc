/*
 * Runs a table of texts through ParseDuration and compares either the exact nanosecond count or
 * the exact error message.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace vtr::util {
namespace {

// The table probes the edges of int64: 9223372036854775807ns is the largest value that fits, while
// 10000000h would be 3.6e19 ns and is refused. A sign counts just at the front, so in 1h-2m the
// minus is read as part of the unit "h-".
TEST(ParseDuration, GoSyntaxAndMessages) {
  struct Case {
    const char* text;
    int64_t nanos;
    const char* error;
  } cases[] = {
      {"90s", 90000000000, nullptr},
      {"1m30s", 90000000000, nullptr},
      {"0", 0, nullptr},
      {"-1.5h", -5400000000000, nullptr},
      {"1.5\xC2\xB5s", 1500, nullptr},
      {"+3ms", 3000000, nullptr},
      {".5s", 500000000, nullptr},
      {"1.s", 1000000000, nullptr},
      {"9223372036854775807ns", 9223372036854775807, nullptr},
      {"abc", 0, "time: invalid duration \"abc\""},
      {"", 0, "time: invalid duration \"\""},
      {"5", 0, "time: missing unit in duration \"5\""},
      {"5x", 0, "time: unknown unit \"x\" in duration \"5x\""},
      {"10000000h", 0, "time: invalid duration \"10000000h\""},
      {"1h-2m", 0, "time: unknown unit \"h-\" in duration \"1h-2m\""},
  };
  for (const auto& c : cases) {
    auto result = ParseDuration(c.text);
    // A null `error` marks a row that must parse; for the other rows `nanos` is not looked at.
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().message();
      EXPECT_EQ(result->count(), c.nanos) << c.text;
    }
  }
}

}  // namespace
}  // namespace vtr::util
