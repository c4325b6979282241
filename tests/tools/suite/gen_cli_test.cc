// vtr-suite gen, run as a process on suite files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr {
namespace {

using ::testing::HasSubstr;
using testing_support::TempDir;
using testing_support::WriteFile;

// What one run of the tool left: exit code, standard output and standard error, kept apart so
// tests can require one of them to be empty.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Suite(std::vector<std::string> args, const std::string& working_dir = "") {
  // The binary goes in front, so tests write just the arguments a user would type.
  args.insert(args.begin(), std::string(VTR_BINARY_DIR) + "/vtr-suite");
  Outcome r;
  r.status = testing_support::RunCommand(args, &r.out, &r.err, {}, working_dir);
  return r;
}

// The address and the parameter hold templates, so the expected texts show whether both were
// rendered. The case named broken calls an unknown function, yet the other cases must still work:
// only the chosen case is rendered.
constexpr char kSuite[] = R"(name: demo
api: http://{{print "api.example"}}:8080/v1/
param:
  token: secret-{{print 7}}
items:
  - name: create
    request:
      api: /users
      method: POST
      query:
        page: "2"
      header:
        Authorization: Bearer {{.param.token}}
      bodyFromFile: body.json
  - name: absolute
    request:
      api: http://other.example/x
  - name: broken
    request:
      api: /b
      header:
        X: "{{nope}}"
)";

class SuiteGen : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.path() + "/suite.yaml", kSuite);
    // The apostrophe is there to test shell quoting, and the final line break to show that it does
    // not reach the command.
    WriteFile(dir_.path() + "/body.json", "{\"name\": \"it's me\"}\n");
  }
  std::string File() const { return dir_.path() + "/suite.yaml"; }
  TempDir dir_;
  TempDir elsewhere_;  // the working directory: body files come from the suite's
};

TEST_F(SuiteGen, CurlFromTheRenderedCase) {
  // Run from another directory, so body.json is found only if it is looked up next to the suite
  // file.
  Outcome r = Suite({"gen", "curl", File(), "create"}, elsewhere_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The address ends in a slash and the path starts with one, but the URL has a single slash
  // between them. Inside single quotes the apostrophe is written as '\'': close the quotes, add an
  // escaped quote, open them again.
  EXPECT_EQ(r.out,
            "curl -X POST 'http://api.example:8080/v1/users?page=2' \\\n"
            "  -H 'Authorization: Bearer secret-7' \\\n"
            "  --data-raw '{\"name\": \"it'\\''s me\"}'\n");
  EXPECT_EQ(r.err, "");

  r = Suite({"gen", "curl", File(), "absolute"});
  // An absolute api replaces the suite's address. Without method, header or body the command is a
  // GET on one line.
  EXPECT_EQ(r.out, "curl -X GET 'http://other.example/x'\n");
}

TEST_F(SuiteGen, GolangProgram) {
  Outcome r = Suite({"gen", "golang", File(), "create"}, elsewhere_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The program is checked in fragments, so its layout may change while the request it makes may
  // not.
  EXPECT_THAT(r.out, ::testing::StartsWith("package main\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("http.NewRequest(\"POST\", \"http://api.example:8080/v1/users?page=2\", body)"));
  EXPECT_THAT(r.out, HasSubstr("req.Header.Set(\"Authorization\", \"Bearer secret-7\")"));
}

TEST_F(SuiteGen, GRPCPayloadFromTheSuiteSchema) {
  WriteFile(dir_.path() + "/rpc.yaml", R"(name: rpc
api: localhost:7070
spec:
  rpc:
    raw: |
      syntax = "proto3";
      package p;
      service S { rpc M(Req) returns (Req); }
      message Req { string name = 1; bool ok = 2; bytes data = 3; }
items:
  - name: call
    request:
      api: /p.S/M
  - name: unknown
    request:
      api: /p.S/Nope
)");
  Outcome r = Suite({"gen", "gRPCPayload", dir_.path() + "/rpc.yaml", "call"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A string gets "xxx" and a bool true, while the bytes field is left out.
  EXPECT_EQ(r.out, "{\"name\":\"xxx\",\"ok\":true}\n");

  r = Suite({"gen", "gRPCPayload", dir_.path() + "/rpc.yaml", "unknown"});
  EXPECT_EQ(r.status, 1);
  // The path /p.S/Nope is reported as a dotted symbol, the way protobuf names a method.
  EXPECT_EQ(r.err, "symbol \"p.S.Nope\" is not found\n");

  // The suite from SetUp has no spec.rpc, so there is no schema to build a payload from.
  r = Suite({"gen", "gRPCPayload", File(), "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rpc is missing\n");
}

TEST_F(SuiteGen, Failures) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // One row for each way to fail: unknown generator, unknown case, template error, missing file.
  // The template error names the part of the request it is in, here header.
  const Row rows[] = {
      {{"gen", "perl", File(), "create"},
       "unknown generator \"perl\", known are [curl gRPCPayload golang]\n"},
      {{"gen", "curl", File(), "nope"}, "no case named \"nope\" in suite \"demo\"\n"},
      {{"gen", "curl", File(), "broken"}, "template: header:1: function \"nope\" not defined\n"},
      {{"gen", "curl", dir_.path() + "/missing.yaml", "create"},
       "open " + dir_.path() + "/missing.yaml: no such file or directory\n"},
  };
  for (const Row& row : rows) {
    Outcome r = Suite(row.args);
    EXPECT_EQ(r.status, 1) << row.args[2];
    // Standard output must be empty, so a caller who redirects it does not get part of a command.
    EXPECT_EQ(r.out, "") << row.args[2];
    EXPECT_EQ(r.err, row.err) << row.args[2];
  }
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

// gen reads secrets from the sources run reads them from, and a secret
// that is not found is an error instead of text in the generated code.
TEST(SuiteGenSecrets, SameSourcesAsRun) {
  TempDir dir;
  WriteFile(dir.path() + "/s.yaml", R"(name: s
api: http://api.example
items:
  - name: get
    request:
      api: /x
      header:
        Authorization: 'Bearer {{secretValue "token"}}'
)");
  WriteFile(dir.path() + "/secrets.yaml", "token: t0ken-from-file\n");
  std::string tool = std::string(VTR_BINARY_DIR) + "/vtr-suite";
  std::string out, err;
  EXPECT_EQ(testing_support::RunCommand({tool, "gen", "curl", dir.path() + "/s.yaml", "get",
                                         "--secret-file", dir.path() + "/secrets.yaml"},
                                        &out, &err),
            0)
      << err;
  EXPECT_THAT(out, HasSubstr("Bearer t0ken-from-file"));  // the command must run as printed
  // The same call without the file. It relies on the test's environment not setting this secret.
  EXPECT_EQ(
      testing_support::RunCommand({tool, "gen", "curl", dir.path() + "/s.yaml", "get"}, &out, &err),
      1);
  EXPECT_THAT(err, HasSubstr("secret \"token\" is not set"));
}

}  // namespace
}  // namespace vtr
