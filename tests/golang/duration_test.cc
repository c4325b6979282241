/*
 * Runs one table of duration texts through ParseDuration and one of nanosecond counts through
 * FormatDuration. Parsing accepts several spellings of a value while formatting yields one, so the
 * tables are not mirror images: 90s and 1m30s both parse to 90000000000, which prints as 1m30s.
 * Error texts are compared in full, and INT64_MIN is covered in both directions.
 */
#include "golang/duration.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vtr::golang {
namespace {

TEST(ParseDuration, GoSyntaxAndMessages) {
  // A null error marks a row that must parse; in the other rows nanos is ignored. For -1.5h, 1.5
  // times 3600 seconds is 5400, hence -5400000000000.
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
      {"-9223372036854775808ns", INT64_MIN, nullptr},
      {"9223372036854775808ns", 0, "time: invalid duration \"9223372036854775808ns\""},
      {"5\xC2\xB5x", 0, "time: unknown unit \"\\xc2\\xb5x\" in duration \"5\\xc2\\xb5x\""},
      {"abc", 0, "time: invalid duration \"abc\""},
      {"", 0, "time: invalid duration \"\""},
      {"5", 0, "time: missing unit in duration \"5\""},
      {"5x", 0, "time: unknown unit \"x\" in duration \"5x\""},
      {"10000000h", 0, "time: invalid duration \"10000000h\""},
      {"1h-2m", 0, "time: unknown unit \"h-\" in duration \"1h-2m\""},
  };
  for (const auto& c : cases) {
    auto result = ParseDuration(c.text);
    // The ASSERTs end the test at the first row with the wrong outcome, before the missing error
    // or value is touched; a mere mismatch lets later rows run.
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().message();
      EXPECT_EQ(result->count(), c.nanos) << c.text;
    }
  }
}

TEST(FormatDuration, GoDurationString) {
  struct Case {
    int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1500, "1.5\xC2\xB5s"},
      {2500000, "2.5ms"},
      {90000000000, "1m30s"},
      {-5400000000000, "-1h30m0s"},
      {1000000001, "1.000000001s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.nanos), c.text) << c.nanos;
}

}  // namespace
}  // namespace vtr::golang
