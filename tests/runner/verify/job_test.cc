// Before and after jobs: rendering, compiling and running their items.
#include <gtest/gtest.h>

#include <string>

#include "runner/verify/expr_functions.h"
#include "runner/verify/verify.h"
#include "support/process.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

// Runs lists of items through RunJob, which renders each item as a template, compiles the result
// and evaluates it with ctx and current in view. Items act through functions such as writeFile and
// command, so the fixture registers these before each test. The first failing item ends the job;
// compile and run failures are printed as well as returned. The tests therefore look at files,
// captured standard output and the returned status.
std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

suite::Job Items(std::vector<std::string> items) { return suite::Job{std::move(items)}; }

class RunJobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterExprFunctions().ok()); }
};

TEST_F(RunJobTest, ItemsRunInOrderWithCtxAndCurrent) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/out";
  json ctx = {{"path", path}, {"n", 2}};
  json current = {{"id", 7.0}};
  // Having no job at all counts as success.
  EXPECT_TRUE(RunJob(std::nullopt, ctx, current).ok());
  // The first item gives 3, which is no boolean, and the job still goes on: results are not
  // judged, only errors.
  Status st = RunJob(Items({"ctx.n + 1", "writeFile(ctx.path, \"first\")",
                            "writeFile(ctx.path, string(current.id) + string(ctx.n))"}),
                     ctx, current);
  EXPECT_TRUE(st.ok()) << Text(st);
  // 7.0 prints as "7" and n as "2". The text "first" is gone, so the items ran in the order given.
  EXPECT_EQ(testing_support::ReadFile(path), "72");
  // The before job has no current output.
  st = RunJob(Items({"current == nil && ctx.n == 2"}), ctx, nullptr);
  EXPECT_TRUE(st.ok()) << Text(st);
}

TEST_F(RunJobTest, ItemsRenderInTheGivenEnvironment) {
  // With the getter below the item renders to ctx.n == 2. Without one, rendering itself fails.
  const suite::Job job = Items({R"(ctx.n == {{secretValue "n"}})"});
  Status without = RunJob(job, {{"n", 2}}, nullptr);
  ASSERT_FALSE(without.ok());
  EXPECT_NE(Text(without).find("no secret getter is installed"), std::string::npos)
      << Text(without);
  render::Options env;
  env.secrets = [](std::string_view) -> Result<std::string> { return std::string("2"); };
  Status with = RunJob(job, {{"n", 2}}, nullptr, env);
  EXPECT_TRUE(with.ok()) << Text(with);
}

TEST_F(RunJobTest, FailuresPrintTheItemAsWritten) {
  json ctx = {{"list", {1, 2}}};
  struct Case {
    std::vector<std::string> items;
    const char* printed;  // prefix of the line on standard output
    const char* error;    // first line of the error
  } cases[] = {
      {{"1 +"}, "failed to compile: 1 +, ", "unexpected token EOF (1:3)"},
      {{"true", "ctx.list[5]"},
       "failed to Run: ctx.list[5], ",
       "index out of range: 5 (array length is 2) (1:9)"},
      {{"command(\"exit 4\")"}, "failed to Run: command(\"exit 4\"), ", "exit status 4 (1:1)"},
      // "pod" and "k8s" belong to verify expressions only.
      {{"pod(\"a\", \"b\")"}, "failed to compile: pod(\"a\", \"b\"), ", "unknown name pod (1:1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items.back());
    testing::internal::CaptureStdout();
    Status st = RunJob(Items(c.items), ctx, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    // Only the first line is compared, because the error goes on with an excerpt of the source.
    EXPECT_EQ(FirstLine(Text(st)), c.error);
    // The printed error is the returned one.
    EXPECT_NE(out.find(Text(st)), std::string::npos);
  }
}

TEST_F(RunJobTest, ItemsAreRenderedWithTheDataContext) {
  testing_support::TempDir dir;
  // n renders as 5, so the first item becomes 5 == 5. The ampersand in word shows the escaping.
  json ctx = {{"n", 5}, {"dir", dir.path()}, {"word", "a&b"}};
  Status st =
      RunJob(Items({"{{.n}} == 5", "writeFile(\"{{.dir}}/out\", \"{{.word}}\")"}), ctx, nullptr);
  EXPECT_TRUE(st.ok()) << Text(st);
  // Action output is escaped as in any rendered text.
  EXPECT_EQ(testing_support::ReadFile(dir.path() + "/out"), "a&amp;b");

  st = RunJob(Items({"{{.n"}), ctx, nullptr);
  EXPECT_EQ(Text(st).rfind("failed to render: \"{{.n\", error is: template: job:1: ", 0), 0u)
      << Text(st);
  // Compile failures name the item as written, not as rendered.
  testing::internal::CaptureStdout();
  st = RunJob(Items({"{{.n}} +"}), ctx, nullptr);
  // The rendered text would be "5 +", yet the message keeps the braces.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("failed to compile: {{.n}} +, ", 0), 0u);
  EXPECT_FALSE(st.ok());
}

}  // namespace
}  // namespace vtr::runner::verify
