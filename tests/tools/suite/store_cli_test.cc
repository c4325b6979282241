// vtr-suite store: the commands that move suites between files and a store,
// against the real server and a bare repository reached as a file:// URL.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"
#include "support/loader_server.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::LoaderServer;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

// Each test gets its own fixture object, so no repository, server or directory carries over from
// one test to the next. The assertion in SetUp keeps a test body from running when the server did
// not start.
class StoreCli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  // Puts the connection flags before `extra`, which holds the subcommand and its arguments, and
  // answers the exit status. Tests pass the same `out` and `err` to several calls and compare them
  // whole, so each call has to replace their contents, not append.
  int Run(std::vector<std::string> extra, std::string* out, std::string* err) {
    std::vector<std::string> argv = {testing_support::BinaryDir() + "/vtr-suite",
                                     "store",
                                     "--server",
                                     "127.0.0.1:" + std::to_string(server_.port()),
                                     "--url",
                                     remote_.url(),
                                     "--name",
                                     "cli"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunCommand(argv, out, err);
  }

  // Members are destroyed in reverse order, so the server goes away before the repository it was
  // pointed at; keep `remote_` declared first.
  BareRepo remote_{"main"};
  LoaderServer server_;
  TempDir dir_;
};

// Case one has no method, a boolean query value and a `before` hook; case two names its method.
// The first test relies on each of these: the boolean comes back as text and the hook brings a
// warning.
constexpr char kSuite[] =
    "name: demo\napi: http://x\nparam:\n  user: alice\nitems:\n"
    "  - name: one\n    request:\n      api: /one\n      query:\n        full: true\n"
    "    before:\n      items: ['sleep(\"1ms\")']\n"
    "  - name: two\n    request:\n      api: /two\n      method: POST\n";

TEST_F(StoreCli, PutSuiteCreatesThenMakesTheStoreEqualTheFile) {
  const std::string file = dir_.path() + "/demo.yaml";
  WriteFile(file, kSuite);
  std::string out, err;
  ASSERT_EQ(Run({"put-suite", file}, &out, &err), 0) << err;
  EXPECT_EQ(out, "created demo: 2 cases\n");
  // The dropped hook is only a warning: the exit status stays 0 and both cases are stored.
  EXPECT_EQ(
      err, "warning: case \"one\": not stored (the Loader protocol does not carry them): before\n");
  std::string stored = remote_.Show("demo.yaml");
  EXPECT_NE(stored.find("user: alice"), std::string::npos) << stored;
  EXPECT_NE(stored.find("full: \"true\""), std::string::npos) << stored;  // the wire form is text

  // Reordered, one case dropped and one added: the store follows the file.
  WriteFile(file,
            "name: demo\napi: http://y\nitems:\n"
            "  - name: three\n    request: {api: /three}\n"
            "  - name: two\n    request: {api: /two, method: PUT}\n");
  ASSERT_EQ(Run({"put-suite", file}, &out, &err), 0) << err;
  EXPECT_EQ(out, "updated demo: 2 cases\n");
  ASSERT_EQ(Run({"cases", "demo"}, &out, &err), 0) << err;
  // Cases are listed in file order, so three comes first. It has no method and shows as GET, while
  // two has changed from POST to PUT.
  EXPECT_EQ(out, "three\tGET /three\ntwo\tPUT /two\n");

  WriteFile(file, "name: demo\nitems: [{name: x}]\n");
  EXPECT_EQ(Run({"put-suite", file}, &out, &err), 1);
  EXPECT_EQ(err, "Error: " + file + ": [items.0: Missing required property 'request'.]\n");
}

TEST_F(StoreCli, PutAndDeleteOneCase) {
  // Commits straight to the repository, so the suite exists without the tool having stored it.
  remote_.Commit({{"demo.yaml", "name: demo\nitems:\n  - name: one\n    request: {api: /one}\n"}});
  const std::string file = dir_.path() + "/case.yaml";
  WriteFile(file, "# a case\nname: two\nrequest:\n  api: /two\nexpect:\n  statusCode: 201\n");
  std::string out, err;
  ASSERT_EQ(Run({"put-case", "demo", file}, &out, &err), 0) << err;
  EXPECT_EQ(out, "put two in demo\n");
  ASSERT_EQ(Run({"cases", "demo"}, &out, &err), 0) << err;
  // A case whose name is new to the suite goes after the existing ones.
  EXPECT_EQ(out, "one\tGET /one\ntwo\tGET /two\n");
  EXPECT_NE(remote_.Show("demo.yaml").find("statusCode: 201"), std::string::npos);

  // Methods are matched by case, so `get` is refused. The error path says items.0 although two is
  // second in demo: the index refers to the case in the file, not to its place in the stored
  // suite.
  WriteFile(file, "name: two\nrequest:\n  api: /two\n  method: get\n");
  EXPECT_EQ(Run({"put-case", "demo", file}, &out, &err), 1);
  EXPECT_EQ(err, "Error: " + file +
                     ": [items.0.request.method: Failed to match against any enum values.]\n");
  // One space before `method` fits neither the top level nor the two-space block under `request`,
  // so this fails as YAML before any schema check.
  WriteFile(file, "name: two\nrequest:\n  api: /two\n method: GET\n");
  EXPECT_EQ(Run({"put-case", "demo", file}, &out, &err), 1);
  EXPECT_EQ(err, "Error: " + file + ": yaml: line 3: did not find expected key\n");
  EXPECT_EQ(Run({"put-case", "nosuch", dir_.path() + "/case.yaml"}, &out, &err), 1);

  ASSERT_EQ(Run({"delete-case", "demo", "one"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "deleted one from demo\n");
  ASSERT_EQ(Run({"cases", "demo"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "two\tGET /two\n");
  // Deleting is not idempotent: a second delete of the same case exits with 1.
  EXPECT_EQ(Run({"delete-case", "demo", "one"}, &out, &err), 1);
  EXPECT_EQ(err, "Error: testcase one not found\n");
}

TEST_F(StoreCli, UnparsableFilesAreNotFoundAndPullWritesTheRest) {
  remote_.Commit(
      {{"good.yaml", "name: good\napi: http://x\nitems:\n  - name: a\n    request: {api: /a}\n"},
       {"broken.yaml", "name: broken\nitems: [\n"}});
  const std::string not_found =
      " not found (files that cannot be parsed are skipped; the server log names them)\n";
  std::string out, err;
  EXPECT_EQ(Run({"get", "broken"}, &out, &err), 1);
  EXPECT_EQ(err, "Error: suite broken" + not_found);
  EXPECT_EQ(Run({"cases", "broken"}, &out, &err), 1);
  EXPECT_EQ(err, "Error: suite broken" + not_found);

  const std::string pulled = dir_.path() + "/pulled";
  // A skipped file does not make the pull fail; it is simply missing from the output.
  ASSERT_EQ(Run({"pull", pulled}, &out, &err), 0) << err;
  EXPECT_EQ(out, "good\t" + pulled + "/good.yaml\n");
  EXPECT_FALSE(std::filesystem::exists(pulled + "/broken.yaml"));
  // Calls the binary directly because `Run` would insert `store` and its connection flags, and
  // `validate` is a command of its own.
  ASSERT_EQ(
      RunCommand({testing_support::BinaryDir() + "/vtr-suite", "validate", pulled}, &out, &err), 0)
      << out;
}

TEST_F(StoreCli, PullNeverWritesThroughALinkNorOverwritesASuiteOfTheSameName) {
  // One suite for each outcome: good meets a planted link, the twins share a name, Pets and pets
  // differ only in case, and bell can be written but has control bytes (0x07 and 0x1b) in its
  // name.
  remote_.Commit(
      {{"good.yaml", "name: good\nitems:\n  - name: a\n    request: {api: /a}\n"},
       {"one.yaml", "name: twin\nitems:\n  - name: a\n    request: {api: /1}\n"},
       {"two.yaml", "name: twin\nitems:\n  - name: b\n    request: {api: /2}\n"},
       {"upper.yaml", "name: Pets\nitems:\n  - name: a\n    request: {api: /p}\n"},
       {"lower.yaml", "name: pets\nitems:\n  - name: b\n    request: {api: /q}\n"},
       {"bell.yaml", "name: \"bell\\a\\e[2J\"\nitems:\n  - name: a\n    request: {api: /b}\n"}});
  const std::string pulled = dir_.path() + "/pulled";
  std::filesystem::create_directories(pulled);
  // A link planted where a suite lands, pointing outside the directory.
  const std::string outside = dir_.path() + "/outside.txt";
  WriteFile(outside, "precious\n");
  std::filesystem::create_symlink(outside, pulled + "/good.yaml");
  std::string out, err;
  // The status is 1 because some suites were refused, yet the pull carries on: bell is still
  // reported on stdout below.
  EXPECT_EQ(Run({"pull", pulled}, &out, &err), 1);
  EXPECT_EQ(testing_support::ReadFile(outside), "precious\n");
  // The link must also survive as a link, which rules out replacing it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(pulled + "/good.yaml"));
  EXPECT_NE(err.find(pulled + "/good.yaml is a symbolic link: not written through it"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("suites \"twin\", \"twin\": two suites of one name would share one file"),
            std::string::npos)
      << err;
  // Either order of the two names is accepted.
  EXPECT_TRUE(
      err.find("suites \"Pets\", \"pets\": names that differ only in case") != std::string::npos ||
      err.find("suites \"pets\", \"Pets\": names that differ only in case") != std::string::npos)
      << err;
  // Neither suite of a clashing pair is written, so no file depends on which one came first.
  for (const char* name : {"twin", "Pets", "pets"}) {
    EXPECT_FALSE(std::filesystem::exists(pulled + "/" + name + ".yaml")) << name;
  }
  // Control bytes of a name reach the terminal as escapes.
  EXPECT_NE(out.find("bell\\x07\\x1b[2J\t"), std::string::npos) << out;
  // Looks for the raw escape byte; the printed form is the four characters \x1b and does not
  // match.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  ASSERT_EQ(Run({"list"}, &out, &err), 0) << err;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("bell\\x07\\x1b[2J"), std::string::npos) << out;
}

TEST_F(StoreCli, PutSuiteOfWhatIsStoredSaysUnchanged) {
  const std::string file = dir_.path() + "/demo.yaml";
  WriteFile(file, "name: demo\napi: http://x\nitems:\n  - name: one\n    request: {api: /one}\n");
  std::string out, err;
  ASSERT_EQ(Run({"put-suite", file}, &out, &err), 0) << err;
  // Counted after the first put, so the second one must add no commit at all.
  int commits = remote_.CommitCount();
  ASSERT_EQ(Run({"put-suite", file}, &out, &err), 0) << err;
  EXPECT_EQ(out, "unchanged demo: 1 cases\n");
  EXPECT_EQ(remote_.CommitCount(), commits);
}

TEST_F(StoreCli, ListingsBeyondTheDefaultMessageLimitArrive) {
  // One suite of 6 MiB: more than gRPC's default limit of 4 MiB.
  std::string body(6 << 20, 'x');
  // The body alone is 6 << 20 = 6291456 bytes against a limit of 4194304, so a single suite is
  // enough to pass it.
  remote_.Commit(
      {{"big.yaml", "name: big\nitems:\n  - name: a\n    request:\n      api: /a\n      body: " +
                        body + "\n"}});
  std::string out, err;
  ASSERT_EQ(Run({"list"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "big\t1 cases\n");
}

}  // namespace
}  // namespace vtr
