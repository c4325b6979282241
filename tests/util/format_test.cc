/*
 * Pins the text forms that have to match Go's strconv and fmt character for character. The golang
 * functions are checked first, then Sprintf, ToText and Sprintln, where the same forms come back
 * for whole arguments, such as 1e+06 for the number 1000000.0. JSON values play the part of Go's
 * dynamic values: null prints as <nil>, an array as its items in brackets, and an object as
 * map[...] with its keys sorted.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "golang/strconv.h"

namespace vtr::util {
namespace {

// The shortest digits that read back to the same double are used, with an exponent when it is
// below -4 or at least 6: 123456 has exponent 5 and stays plain, 1000000 has 6 and becomes 1e+06.
// The exponent has at least two digits.
TEST(FormatFloat, ShortestFormWithGoExponentRule) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {1.0, "1"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {3.0e-7, "3e-07"},
      {100, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(golang::FormatFloat(c.value, 'g', -1, 64), c.text) << c.text;
}

TEST(Quote, GoEscaping) {
  EXPECT_EQ(golang::Quote("say \"hi\"\n"), R"("say \"hi\"\n")");
  EXPECT_EQ(golang::Quote("tab\there"), R"("tab\there")");
  EXPECT_EQ(golang::Quote("é😀"), "\"é😀\"");
  EXPECT_EQ(golang::Quote("\x01\x7f\xfe"), R"("\x01\x7f\xfe")");
  // Both characters are valid UTF-8 but not printable, so they appear as code points, U+00AD and
  // U+2028, unlike the invalid byte above, which is shown as \xfe.
  EXPECT_EQ(golang::Quote("a\xc2\xad\xe2\x80\xa8"), R"("a\u00ad\u2028")");
  EXPECT_EQ(golang::Quote("back\\slash"), R"("back\\slash")");
}

TEST(Sprintf, VerbsAsGoPrintsThem) {
  nlohmann::json map = {{"z", 1}, {"a", nullptr}, {"m", {"x", 2.5}}};
  nlohmann::json null;
  std::vector<std::string> texts = {"a", "b"};
  std::vector<std::string> spaced = {"a b", "c"};
  EXPECT_EQ(Sprintf("%s|%v|%q", texts, map, spaced),
            R"([a b]|map[a:<nil> m:[x 2.5] z:1]|["a b" "c"])");
  EXPECT_EQ(Sprintf("%s|%v|%d", null, nullptr, null), "%!s(<nil>)|<nil>|%!d(<nil>)");
  EXPECT_EQ(Sprintf("%5s|%-5s|%.2s|%05d|%x|%X|%+d|%t|%6.2f|%e|%g", "ab", "ab", "abc", 42, "hi", 255,
                    5, true, 3.14159, 1234.5678, 0.000012345),
            "   ab|ab   |ab|00042|6869|FF|+5|true|  3.14|1.234568e+03|1.2345e-05");
  EXPECT_EQ(Sprintf("failed render '%s', %v", "x", Error("boom")), "failed render 'x', boom");
  // A verb that does not fit its argument puts a note with the type and value into the text; it
  // does not throw.
  EXPECT_EQ(Sprintf("%d|%s", "x", 3), "%!d(string=x)|%!s(int=3)");
  EXPECT_EQ(Sprintf("%d %d|", 1), "1 %!d(MISSING)|");
  EXPECT_EQ(Sprintf("|", 1, "a"), "|%!(EXTRA int=1, string=a)");
  EXPECT_EQ(Sprintf("100%%|%c|%v|%v", 65, true, std::numeric_limits<int64_t>::min()),
            "100%|A|true|-9223372036854775808");
  EXPECT_EQ(Sprintf("having duplicated name '%s'", "a"), "having duplicated name 'a'");
  EXPECT_EQ(Sprintf("failed to create %q", "/tmp/x y"), "failed to create \"/tmp/x y\"");
}

TEST(ToText, DynamicValuesInTheirDefaultForm) {
  EXPECT_EQ(ToText(nlohmann::json("text")), "text");
  EXPECT_EQ(ToText(nlohmann::json(-3)), "-3");
  EXPECT_EQ(ToText(nlohmann::json(1000000.0)), "1e+06");
  EXPECT_EQ(ToText(nlohmann::json(true)), "true");
  EXPECT_EQ(ToText(nlohmann::json::parse(R"([1, "a", null, [2]])")), "[1 a <nil> [2]]");
  EXPECT_EQ(ToText(nlohmann::json::parse(R"({"value": "x", "max": 3})")), "map[max:3 value:x]");
  EXPECT_EQ(ToText(nlohmann::json()), "<nil>");
}

TEST(Sprintln, JoinsWithBlanks) {
  EXPECT_EQ(Sprintln("load cache from", "https://host/repo"), "load cache from https://host/repo");
  EXPECT_EQ(Sprintln("pattern", 3), "pattern 3");
}

}  // namespace
}  // namespace vtr::util
