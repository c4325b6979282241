/*
 * Checks LineDiff's output as exact text: a space, "-" or "+" before each line for both sides, the
 * first or the second. A small table covers empty input and final line breaks, and a large input
 * checks how the result is ordered when nothing in the middle matches.
 */
#include "runner/verify/line_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr::runner::verify {
namespace {

TEST(LineDiff, MarksLinesByWhichSideHasThem) {
  struct Case {
    std::string a, b, want;
  } cases[] = {
      {"a\nb\nc", "a\nb\nc", " a\n b\n c"},
      {"a\nb\nc", "a\nx\nc", " a\n-b\n+x\n c"},
      {"a\nb", "a\nb\nc", " a\n-b\n+b\n+c"},  // "b" without and with its line break
      {"a\nb\n", "a\nb\nc\n", " a\n b\n+c"},
      {"", "x", "+x"},
      {"x", "", "-x"},
      {"", "", ""},
      {"\n{\"a\":1}\n", "{\"a\":1}\n", "-\n {\"a\":1}"},
      {"1\n2\n3\n4\n", "0\n1\n3\n4\n5\n", "+0\n 1\n-2\n 3\n 4\n+5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(LineDiff(c.a, c.b), c.want);
  }
}

TEST(LineDiff, LargeDifferencesStayBounded) {
  // Every line differs: past the search limit the middle is shown whole.
  std::string a, b;
  for (int i = 0; i < 20000; ++i) {
    a += "a" + std::to_string(i) + "\n";
    b += "b" + std::to_string(i) + "\n";
  }
  std::string diff = LineDiff("head\n" + a + "tail\n", "head\n" + b + "tail\n");
  EXPECT_EQ(diff.substr(0, 9), " head\n-a0");
  // The last removed line stands directly before the first added one, so the block is not
  // interleaved. The common head and tail are still matched around it.
  EXPECT_NE(diff.find("-a19999\n+b0\n"), std::string::npos);
  EXPECT_EQ(diff.substr(diff.size() - 13), "+b19999\n tail");
}

}  // namespace
}  // namespace vtr::runner::verify
