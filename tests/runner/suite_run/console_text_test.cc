/*
 * Checks that ConsoleSafe writes control characters and bytes that are not UTF-8 as visible \xNN
 * text and leaves tabs, newlines and printable UTF-8 alone.
 */
#include "runner/suite_run/console_text.h"

#include <gtest/gtest.h>

namespace vtr::runner::suite_run {
namespace {

TEST(ConsoleSafe, EscapesWhatATerminalWouldObey) {
  struct Case {
    // Strings rather than char pointers, since one input holds a NUL byte.
    std::string in, out;
  } cases[] = {
      {"plain text\twith tab\nand lines\n", "plain text\twith tab\nand lines\n"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"back\rover\x7f", "back\\x0dover\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 stays
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},  // U+009B, CSI
      {"raw \x9b"
       "31m \xff",
       "raw \\x9b31m \\xff"},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleSafe(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vtr::runner::suite_run
