// Process-wide functions, typed per-compilation functions and host objects.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "expr/expr.h"

namespace vtr::expr {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A host object in the manner of a resource check: it holds a fetched
// object and answers questions about it.
class FakeResource : public Object {
 public:
  explicit FakeResource(nlohmann::json data) : data_(std::move(data)) {}

  static const ObjectType& Class() {
    // Built once on first use and not freed, so references to the type stay valid for the rest of
    // the process. Function signatures point to this same object as their result type.
    static const ObjectType* type = [] {
      auto* t = new ObjectType("kubernetes.ResourceValidator");
      // A signature lists the parameter types, whether more arguments may follow, and the result
      // type. The checker uses it to reject wrong calls before the lambda runs, which is why the
      // lambdas read `args` without checking.
      t->AddMethod("Exist", {{}, false, Type::Bool()},
                   [](const Object& self, std::span<const Value>) -> Result<Value> {
                     return Value(!static_cast<const FakeResource&>(self).data_.empty());
                   });
      t->AddMethod("Count", {{}, false, Type::Int()},
                   [](const Object& self, std::span<const Value>) -> Result<Value> {
                     const auto& d = static_cast<const FakeResource&>(self).data_;
                     // A missing "items" gives -1, which keeps it apart from an empty list, whose
                     // count is 0.
                     if (!d.contains("items")) return Value(int64_t{-1});
                     return Value(static_cast<int64_t>(d["items"].size()));
                   });
      t->AddMethod("ExpectCount", {{Type::Int()}, false, Type::Bool()},
                   [](const Object& self, std::span<const Value> args) -> Result<Value> {
                     const auto& d = static_cast<const FakeResource&>(self).data_;
                     int64_t count =
                         d.contains("items") ? static_cast<int64_t>(d["items"].size()) : -1;
                     return Value(count == args[0].int_value());
                   });
      // The first argument is the expected value and the others are the keys leading to it:
      // `ExpectField(2, "spec", "replicas")` steps into "spec", then "replicas", and compares what
      // it finds with 2.
      t->AddMethod("ExpectField", {{Type::Any(), Type::String()}, true, Type::Bool()},
                   [](const Object& self, std::span<const Value> args) -> Result<Value> {
                     const nlohmann::json* at = &static_cast<const FakeResource&>(self).data_;
                     for (size_t k = 1; k < args.size(); ++k) {
                       // Checked before each step, because indexing a const JSON object with an
                       // absent key is not allowed. A broken path therefore answers false and is
                       // not an error.
                       if (!at->is_object() || !at->contains(args[k].string_value())) {
                         return Value(false);
                       }
                       at = &(*at)[args[k].string_value()];
                     }
                     return Value(*at == args[0].ToJson());
                   });
      return t;
    }();
    return *type;
  }

  const ObjectType& type() const override { return Class(); }

 private:
  nlohmann::json data_;
};

// "pod": any number of texts (namespace, name), answering a validator.
Function PodFunction(std::vector<std::vector<std::string>>* calls) {
  Function f;
  f.name = "pod";
  f.signature = {{Type::String()}, true, Type::Object(&FakeResource::Class())};
  f.call = [calls](std::span<const Value> args) -> Result<Value> {
    std::vector<std::string> texts;
    for (const Value& a : args) texts.push_back(a.string_value());
    // Recorded before the argument count is checked, so a call that ends in the error below still
    // shows up in the list.
    calls->push_back(texts);
    if (args.size() < 2) return Error("there are three params at least");
    // An empty object is what makes `Exist()` answer false for this name.
    if (texts[1] == "missing")
      return Value(std::make_shared<FakeResource>(nlohmann::json::object()));
    return Value(std::make_shared<FakeResource>(
        nlohmann::json::parse(R"({"items": [1, 2, 3], "spec": {"replicas": 2, "name": "web"}})")));
  };
  return f;
}

CompileOptions VerifyOptions(std::vector<std::vector<std::string>>* calls) {
  CompileOptions options;
  // Each expression must be known to be boolean at compile time; a method declared to return a
  // boolean meets this, while `Count()` needs a comparison.
  options.expect_bool = true;
  options.functions.push_back(PodFunction(calls));
  return options;
}

TEST(ExprHostObjects, MethodsAreTypedAndCalled) {
  std::vector<std::vector<std::string>> calls;
  CompileOptions options = VerifyOptions(&calls);
  nlohmann::json env = {{"data", nlohmann::json::object()}};
  struct {
    const char* expression;
    bool want;
  } cases[] = {
      {"pod(\"default\", \"web\").Exist()", true},
      {"pod(\"default\", \"missing\").Exist()", false},
      {"pod(\"default\", \"web\").Count() == 3", true},
      {"pod(\"default\", \"web\").ExpectCount(3)", true},
      {"pod(\"default\", \"web\").ExpectCount(2)", false},
      {"pod(\"default\", \"web\").ExpectField(2, \"spec\", \"replicas\")", true},
      {"pod(\"default\", \"web\").ExpectField(\"web\", \"spec\", \"name\")", true},
      {"pod(\"default\", \"web\").ExpectField(\"x\", \"spec\", \"nope\")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<nlohmann::json> r = Eval(c.expression, env, options);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  ASSERT_FALSE(calls.empty());
  // The first entry comes from the first case and shows that the arguments arrive in written
  // order.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"default", "web"}));
}

// These mistakes are found from the declared signatures alone. In the messages, 1:15 is the method
// name after `pod("a", "b").`, which is 14 characters long, and 1:27 is the argument inside
// `ExpectCount("3")`.
TEST(ExprHostObjects, CheckerRejectsWrongUse) {
  std::vector<std::vector<std::string>> calls;
  CompileOptions options = VerifyOptions(&calls);
  nlohmann::json env = {{"data", {{"n", 1}}}};
  struct {
    const char* expression;
    const char* error;
  } cases[] = {
      // The validator itself is no boolean.
      {"pod(\"a\", \"b\")", "expected bool, but got kubernetes.ResourceValidator"},
      {"pod(\"a\", \"b\").Count()", "expected bool, but got int"},
      {"pod(1)", "cannot use int as argument (type string) to call pod  (1:5)"},
      {"pod(\"a\", \"b\").Nope()", "type kubernetes.ResourceValidator has no method Nope (1:15)"},
      {"pod(\"a\", \"b\").Exist", "type kubernetes.ResourceValidator has no field Exist (1:15)"},
      {"pod(\"a\", \"b\").ExpectCount(\"3\")",
       "cannot use string as argument (type int) to call ExpectCount  (1:27)"},
      {"pod(\"a\", \"b\").ExpectCount()", "not enough arguments to call ExpectCount (1:15)"},
      {"pod(\"a\", \"b\").Exist(1)", "too many arguments to call Exist (1:15)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<Program> p = Compile(c.expression, env, options);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(FirstLine(p.error().message()), c.error);
  }
  // `calls` would hold an entry if compiling had run `pod` even once.
  EXPECT_TRUE(calls.empty()) << "nothing runs at compile time";
}

TEST(ExprHostObjects, RunTimeFailuresAreErrors) {
  std::vector<std::vector<std::string>> calls;
  CompileOptions options = VerifyOptions(&calls);
  nlohmann::json env = {{"data", {{"ns", 5}, {"name", "web"}}}};
  // The function's own error, at the call's position.
  Result<nlohmann::json> r = Eval("pod(\"only\").Exist()", env, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "there are three params at least (1:1)");
  // An argument whose type was only known at run time is checked before the call.
  size_t before = calls.size();
  r = Eval("pod(data.ns, data.name).Exist()", env, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()),
            "cannot use int as argument (type string) to call pod  (1:1)");
  EXPECT_EQ(calls.size(), before);
  // A method on something that is no object.
  r = Eval("data.name.Exist() == true", env, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()), "type string has no method Exist (1:11)");
}

TEST(ExprProcessFunctions, RegisteredOnceAndSeenByEveryCompilation) {
  // Static because the registered function is process-wide and may be called after this test has
  // returned; a local vector would leave it with a dangling reference.
  static std::vector<nlohmann::json> seen;
  ASSERT_TRUE(
      RegisterFunction("testEcho",
                       [](const std::vector<nlohmann::json>& args) -> Result<nlohmann::json> {
                         seen = args;
                         if (args.empty()) return Error("the duration param is required");
                         return args[0];
                       })
          .ok());
  nlohmann::json env = {{"data", {{"n", 2}}}};

  Result<nlohmann::json> r = Eval("testEcho(data.n, \"x\", [1])", env);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 2);
  // All three arguments arrive as JSON, including the array, though only the first is returned.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "x");
  EXPECT_EQ(seen[2], nlohmann::json::array({1}));

  // The result is dynamic: it does not satisfy the boolean requirement...
  CompileOptions as_bool;
  as_bool.expect_bool = true;
  Result<Program> p = Compile("testEcho(true)", env, as_bool);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "expected bool, but got interface {}");
  // ...but a comparison with it does.
  r = Eval("testEcho(true) == true", env, as_bool);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, true);

  // Its error ends the run with the message and the call's position.
  r = Eval("1 + 1 == 2 && testEcho() == nil", env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the duration param is required (1:15)\n | 1 + 1 == 2 && testEcho() == nil\n"
            " | ..............^");

  // A per-compilation function of the same name takes precedence.
  CompileOptions local;
  // This version takes no arguments and returns "local", whereas the registered one would fail on
  // an empty call, so the result shows which of them ran.
  local.functions.push_back(
      {"testEcho", {{}, false, Type::String()}, [](std::span<const Value>) -> Result<Value> {
         return Value("local");
       }});
  r = Eval("testEcho()", env, local);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "local");
}

TEST(ExprProcessFunctions, ExceptionsInsideAFunctionAreErrors) {
  ASSERT_TRUE(
      RegisterFunction("testThrow",
                       [](const std::vector<nlohmann::json>& args) -> Result<nlohmann::json> {
                         // A wrong argument kind: nlohmann throws type_error.
                         return nlohmann::json(args.at(0).get<std::string>());
                       })
          .ok());
  // The argument is a number, so reading it as a string throws; the exception must come back as an
  // error carrying the call's position.
  Result<nlohmann::json> r = Eval("testThrow(1)", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("(1:1)"), std::string::npos) << r.error().message();
  // With no arguments, `args.at(0)` throws a standard out-of-range exception, a different kind
  // from the JSON one above, and it must also become an error.
  r = Eval("testThrow()", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace vtr::expr
