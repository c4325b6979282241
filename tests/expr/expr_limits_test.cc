// Hostile input stays an error or bounded work: deep nesting, huge
// expressions, regular expressions RE2 refuses, huge ranges.
#include <gtest/gtest.h>
#include <pthread.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "expr/expr.h"

namespace vtr::expr {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ExprLimits, DeepNestingIsACompileError) {
  const nlohmann::json env = {{"a", {{"b", 1}}}};
  const std::string deep[] = {
      Repeat("(", 10000) + "1" + Repeat(")", 10000),
      Repeat("[", 10000) + Repeat("]", 10000),
      Repeat("-", 10000) + "1",
      Repeat("not ", 10000) + "true",
      Repeat("len(", 10000) + "1" + Repeat(")", 10000),
      Repeat("{a: ", 10000) + "1" + Repeat("}", 10000),
      Repeat("true ? 1 : ", 10000) + "2",
      std::string("1").append(Repeat(" ** 1", 10000)),
  };
  for (const std::string& source : deep) {
    SCOPED_TRACE(source.substr(0, 20));
    Result<nlohmann::json> r = Eval(source, env);
    ASSERT_FALSE(r.ok());
    std::string first = FirstLine(r.error().message());
    EXPECT_TRUE(first.starts_with("compilation failed: expression exceeds maximum allowed"))
        << first;
  }
}

TEST(ExprLimits, ModerateNestingWorks) {
  std::string source = Repeat("(", 200) + "1" + Repeat(")", 200) + Repeat(" + 1", 300);
  Result<nlohmann::json> r = Eval(source, nlohmann::json::object());
  ASSERT_TRUE(r.ok()) << FirstLine(r.error().message());
  EXPECT_EQ(*r, 301);
}

// Expressions just inside the limits compile and run on a thread with a
// small (1 MB) stack; sanitizer builds have larger frames and get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSmallStack = 16 << 20;
#else
constexpr size_t kSmallStack = 1 << 20;
#endif

TEST(ExprLimits, NestingAtTheLimitFitsASmallStack) {
  struct Job {
    std::vector<std::string> sources;
    std::vector<std::string> failures;
  } job;
  job.sources = {
      Repeat("(", 495) + "1" + Repeat(")", 495),
      Repeat("-", 990) + "1",
      Repeat("[", 490) + Repeat("]", 490),
      Repeat("abs(", 490) + "1" + Repeat(")", 490),
      std::string("1").append(Repeat(" + 1", 995)),
      Repeat("true ? ", 990) + "1" + Repeat(" : 2", 990),
      Repeat("map([1], ", 320) + "#" + Repeat(")", 320),
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    for (const std::string& source : j->sources) {
      Result<nlohmann::json> r = Eval(source, nlohmann::json::object());
      if (!r.ok())
        j->failures.push_back(source.substr(0, 12) + ": " + FirstLine(r.error().message()));
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.failures.empty()) << job.failures[0];
}

TEST(ExprLimits, MegabyteExpressionIsBounded) {
  // A long flat chain: more nodes than allowed.
  std::string chain = std::string("1").append(Repeat(" + 1", 260000));
  ASSERT_GT(chain.size(), 1000000u);
  Result<nlohmann::json> r = Eval(chain, nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(FirstLine(r.error().message())
                  .starts_with("compilation failed: expression exceeds maximum allowed"))
      << FirstLine(r.error().message());

  // One huge string literal is fine.
  std::string literal = "len(\"" + std::string(1 << 20, 'x') + "\")";
  r = Eval(literal, nlohmann::json::object());
  ASSERT_TRUE(r.ok()) << FirstLine(r.error().message());
  EXPECT_EQ(*r, 1 << 20);

  // Garbage is a syntax error, whatever its size.
  r = Eval(std::string(1 << 20, '@'), nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "unrecognized character: U+0040 '@' (1:1)");
}

TEST(ExprLimits, RegularExpressionsRe2RefusesAreErrors) {
  const char* patterns[] = {"(", "[a", "a**", "(?<name", "\\8", "x{2,1}", "(?=lookahead)"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    // A constant pattern fails at compile time...
    nlohmann::json env = {{"p", p}, {"s", "abc"}};
    std::string constant = "s matches " + nlohmann::json(p).dump();
    Result<Program> compiled = Compile(constant, env);
    ASSERT_FALSE(compiled.ok());
    EXPECT_TRUE(compiled.error().message().starts_with("error parsing regexp: "))
        << compiled.error().message();
    // ...and a pattern from the environment at run time.
    Result<nlohmann::json> r = Eval("s matches p", {{"p", p}, {"s", "abc"}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("error parsing regexp: ")) << r.error().message();
  }
  // A pattern too large for RE2's memory budget is refused, not run.
  Result<nlohmann::json> r =
      Eval("\"a\" matches \"((a{100}){100}){100}\"", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("error parsing regexp: ")) << r.error().message();
}

TEST(ExprLimits, HugeResultsAreRefused) {
  Result<nlohmann::json> r = Eval("len(1..100000000000)", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "range 1..100000000000 is too large (1:6)");
  r = Eval("len(repeat(\"abc\", 100000000000))", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "strings: Repeat output length overflow (1:5)");
  r = Eval("len(1..1000)", nlohmann::json::object());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1000);
}

TEST(ExprLimits, DeeplyNestedValuesAreErrors) {
  // reduce can wrap a value once per element: the nesting is capped.
  Result<nlohmann::json> r = Eval("len(reduce(1..100000, [#acc], []))", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "value nested too deeply (1:23)");
  r = Eval("len(reduce(1..500, [#acc], []))", nlohmann::json::object());
  ASSERT_TRUE(r.ok()) << FirstLine(r.error().message());
  // Deep data from the environment is compared, printed and flattened
  // without unbounded recursion.
  nlohmann::json deep = nlohmann::json::array();
  nlohmann::json* at = &deep;
  for (int i = 0; i < 5000; ++i) {
    at->push_back(nlohmann::json::array());
    at = &(*at)[0];
  }
  nlohmann::json env = {{"a", deep}, {"b", deep}};
  for (const char* source :
       {"a == b", "string(a)", "toJSON(a)", "flatten(a)", "max(a)", "a in [b]"}) {
    SCOPED_TRACE(source);
    r = Eval(source, env);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("value nested too deeply")) << r.error().message();
  }
  // nlohmann's own destructor of `deep` is not recursive.
}

TEST(ExprLimits, DeeplyNestedFromJsonIsAnError) {
  std::string deep = Repeat("[", 100000) + Repeat("]", 100000);
  Result<nlohmann::json> r = Eval("fromJSON(s)", {{"s", deep}});
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace vtr::expr
