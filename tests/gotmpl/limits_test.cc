// Bad templates fail with an error; none exhausts the stack or memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "gotmpl/funcs/sprig.h"
#include "gotmpl/template.h"
#include "util/deep_stack.h"

namespace vtr::gotmpl {
namespace {

using ::testing::HasSubstr;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Returns the parse or execution error, or an empty string on success. Output goes to out when
// given and is otherwise thrown away, so a test that passes no out checks the error alone.
std::string Render(const std::string& text, const Options& options = {},
                   std::string* out = nullptr) {
  auto t = Template::Parse("t", text, &funcs::SprigFuncs(), options);
  if (!t.ok()) return t.error().message();
  std::string sink;
  Status s = (*t)->Execute(nlohmann::json::object(), out ? out : &sink);
  return s.ok() ? "" : s.error().message();
}

TEST(Limits, DeeplyNestedBlocksFailToParse) {
  // Ten times the limit of 1000. The case below sits exactly on the limit and must still render.
  std::string text = Repeat("{{if 1}}", 10000) + "x" + Repeat("{{end}}", 10000);
  EXPECT_EQ(Render(text), "template: t:1: exceeded maximum nesting depth (1000)");
  // A nesting within the limit still works.
  std::string out;
  EXPECT_EQ(Render(Repeat("{{with 1}}", 1000) + "x" + Repeat("{{end}}", 1000), {}, &out), "");
  EXPECT_EQ(out, "x");
}

TEST(Limits, DeeplyNestedParenthesesFailToParse) {
  std::string text = "{{" + Repeat("(", 5000) + "1" + Repeat(")", 5000) + "}}";
  EXPECT_EQ(Render(text), "template: t:1: max expression depth exceeded");
}

TEST(Limits, EndlessRecursionStopsAtTheDepthLimit) {
  // The 25 is the zero-based offset of the name "r" in the inner call: 14 characters of define,
  // then 11 of the opening braces, the keyword and a blank.
  EXPECT_EQ(Render(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})"),
            "template: t:1:25: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum "
            "template depth (100000)");
  Options text_mode;
  // The same limit has to hold without the HTML mode, and with the call inside an if block.
  text_mode.html = false;
  EXPECT_THAT(Render(R"({{define "r"}}{{if 1}}{{template "r" .}}{{end}}{{end}}{{template "r" .}})",
                     text_mode),
              HasSubstr("exceeded maximum template depth (100000)"));
}

// A recursion counting down from .n: .n + 1 nested template calls.
const char kCountdown[] =
    R"({{define "r"}}{{if gt . 0}}{{range $i := until 1}}{{template "r" (sub $ 1)}}{{end}}{{end}}{{end}})"
    R"({{template "r" .n}}done)";

// Renders kCountdown starting from n, with the same result convention as Render. Each level passes
// the value less one and the call that gets 0 makes no further one, so n = 2 makes three calls.
std::string RunCountdown(int n, const Options& options = {}, std::string* out = nullptr) {
  auto t = Template::Parse("t", kCountdown, &funcs::SprigFuncs(), options);
  if (!t.ok()) return t.error().message();
  std::string sink;
  Status s = (*t)->Execute(nlohmann::json{{"n", n}}, out ? out : &sink);
  return s.ok() ? "" : s.error().message();
}

TEST(Limits, RecursionReachesGosDepthWhateverTheCallersStack) {
  // Go allows 100000 nested calls; the walk moves to larger stacks as it
  // needs them, so even a caller with a small stack gets all of them.
  std::string out, error;
  // The caller gets a 256 KiB stack. Starting from 99999 makes 100000 nested calls, exactly the
  // limit, so it must finish.
  util::RunOnNewStack(size_t{256} << 10, [&] { error = RunCountdown(99999, {}, &out); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(out, "done");
  // One more level makes 100001 calls and must fail. Offset 61 is the inner call's name: 14
  // characters of define, 13 of if, 23 of range and 11 up to the name.
  EXPECT_EQ(RunCountdown(100000),
            "template: t:1:61: executing \"r\" at <{{template \"r\" (sub $ 1)}}>: "
            "exceeded maximum template depth (100000)");
}

TEST(Limits, StacksADeepExecutionMayAddAreBounded) {
  Options no_extra_stack;
  // Zero forbids any stack beyond the caller's own.
  no_extra_stack.max_stack = 0;
  std::string error;
  // 2501 calls are far below the limit of 100000, so a failure here comes from the stack allowance
  // and not from the count.
  util::RunOnNewStack(size_t{256} << 10, [&] { error = RunCountdown(2500, no_extra_stack); });
  EXPECT_THAT(error,
              HasSubstr("exceeded maximum template depth: nesting needs more than 0 MiB of stack"));
  // The same recursion on the caller's ordinary stack needs none.
  EXPECT_EQ(RunCountdown(2500, no_extra_stack), "");
}

TEST(Limits, OutputIsBounded) {
  Options small;
  // 1 << 20 is the 1048576 bytes named in the error below.
  small.max_output = 1 << 20;
  // Go bounds one verb's width (a "*" width beyond 1e6 is BADWIDTH); the
  // total output is bounded here.
  std::string out;
  // The width of 100000000 comes from an argument and is refused, so the number is printed
  // unpadded after the marker and the output stays tiny.
  EXPECT_EQ(Render(R"({{printf "%*d" 100000000 1}})", small, &out), "");
  EXPECT_EQ(out, "%!(BADWIDTH)1");
  // A width written in the format is honoured. One pass fits with 900000 bytes, but the second
  // would bring the total to 1800000, past the limit.
  EXPECT_THAT(Render(R"({{range until 10}}{{printf "%900000d" 1}}{{end}})", small),
              HasSubstr("output exceeds the limit of 1048576 bytes"));
  // Many tiny writes must add up against the same limit as a few large ones.
  EXPECT_THAT(Render(R"({{range 100000000}}x{{end}})", small),
              HasSubstr("output exceeds the limit"));
}

TEST(Limits, FunctionsThatBuildLargeValuesFail) {
  // The result would take 3000000000 bytes; the function has to report an error rather than build
  // it.
  EXPECT_THAT(Render(R"({{repeat 1000000000 "abc"}})"),
              HasSubstr("error calling repeat: strings: Repeat output exceeds"));
  EXPECT_THAT(Render(R"({{until 1000000000000}})"),
              HasSubstr("error calling until: sequence exceeds"));
  EXPECT_THAT(Render(R"({{seq 1 1 9000000000000}})"),
              HasSubstr("error calling seq: sequence exceeds"));
  // As in Go, an end that overflows when stepped past makes an empty sequence.
  EXPECT_EQ(Render(R"({{seq 1 1 9223372036854775807}})"), "");
  EXPECT_THAT(Render(R"({{randAlpha 1000000000000}})"),
              HasSubstr("error calling randAlpha: random string length"));
  EXPECT_THAT(Render(R"({{indent 1000000000000 "x"}})"), HasSubstr("error calling indent"));
  // Lengths of zero and below are no error, unlike the huge length above.
  EXPECT_EQ(Render(R"({{randAlpha -1}}{{randNumeric 0}})"), "");
  // The distance between these bounds is 2^64 - 1, which does not fit a signed 64-bit integer.
  EXPECT_THAT(Render(R"({{randInt -9223372036854775808 9223372036854775807}})"),
              HasSubstr("error calling randInt: invalid argument to Intn"));
}

// Each pass wraps the list in another, giving 20000 levels around an empty list. Printing and
// comparing must cope with that depth, while JSON encoding must refuse it with an error.
TEST(Limits, DeeplyNestedValuesDoNotExhaustTheStack) {
  std::string out;
  EXPECT_EQ(
      Render(
          R"({{$x := list}}{{range until 20000}}{{$x = list $x}}{{end}}{{len (printf "%v" $x)}})",
          {}, &out),
      "");
  EXPECT_THAT(
      Render(R"({{$x := list}}{{range until 20000}}{{$x = list $x}}{{end}}{{mustToJson $x}})"),
      HasSubstr("nesting exceeds"));
  EXPECT_EQ(
      Render(R"({{$x := list}}{{range until 20000}}{{$x = list $x}}{{end}}{{deepEqual $x $x}})"),
      "");
}

// The inputs sit at or beyond the ends of 64-bit seconds and durations. For example,
// 2562047h47m16.854775807s is 2^63 - 1 nanoseconds, the longest duration Go can hold.
TEST(Limits, DatesAtTheEdgesOfTheRange) {
  for (
      const char* t :
      {R"({{date "2006-01-02 15:04:05.999 Z07:00 MST" 9223372036854775807}})",
       R"({{date "2006-01-02 15:04:05 -0700" -9223372036854775808}})",
       R"({{dateInZone "2006 Jan 2" 9223372036854775807 "America/New_York"}})",
       R"({{dateModify "2562047h" (toDate "2006" "2006")}})",
       R"({{dateModify "-2562047h" (toDate "2006" "0001")}})",
       R"({{durationRound "2562047h47m16.854775807s"}} {{durationRound "-2562047h"}})",
       R"({{mustDateModify "9999999999999999999h" now}})",
       R"({{toDate "2006-002" "2006-366"}} {{toDate "__2" "  0"}} {{toDate ".000000000000" ".123456789012"}})",
       R"({{(toDate "2006" "2006").AddDate 9223372036854775807 9223372036854775807 9223372036854775807}})",
       R"({{ago -9223372036854775808}} {{duration "9223372036854775807"}})"}) {
    std::string out;
    std::string err = Render(t, {}, &out);
    // Either a result or an error raised by the called function will do. The output itself is not
    // compared; a different kind of error, such as one from parsing, fails the row.
    EXPECT_TRUE(err.empty() || err.find("error calling") != std::string::npos) << t << ": " << err;
  }
}

}  // namespace
}  // namespace vtr::gotmpl
