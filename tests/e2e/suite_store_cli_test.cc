// vtr-suite store against the real server and a file:// remote.
#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/loader_server.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::LoaderServer;
using testing_support::RunCommand;

// The steps share one remote and one server, so their order matters: the exact `list` output holds
// only while demo.yaml is the sole suite, before `create-suite` commits made.yaml.
TEST(SuiteStoreCli, ListsGetsAndChangesAStore) {
  BareRepo remote("main");
  remote.Commit({{"demo.yaml",
                  "name: demo\napi: http://x\nitems:\n    - name: one\n      request:\n        "
                  "api: /one\n"}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  std::string tool = testing_support::BinaryDir() + "/vtr-suite";
  std::vector<std::string> base = {
      tool,    "store",      "--server", "127.0.0.1:" + std::to_string(server.port()),
      "--url", remote.url(), "--name",   "cli"};
  // Copies `base` before appending, so options given to one call do not carry over to the next.
  // The exact comparisons on the reused `out` and `err` rely on each run replacing their earlier
  // contents.
  auto run = [&](std::vector<std::string> extra, std::string* out, std::string* err,
                 std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunCommand(argv, out, err, env);
  };
  std::string out, err;
  ASSERT_EQ(run({"list"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "demo\t1 cases\thttp://x\n");
  ASSERT_EQ(run({"--json", "list"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"name\": \"demo\""), std::string::npos) << out;
  ASSERT_EQ(run({"cases", "demo"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "one\tGET /one\n");
  ASSERT_EQ(run({"get", "demo"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("name: demo\napi: http://x\n"), std::string::npos) << out;
  EXPECT_EQ(run({"get", "nosuch"}, &out, &err), 1);
  EXPECT_EQ(err,
            "Error: suite nosuch not found (files that cannot be parsed are skipped; the "
            "server log names them)\n");

  // The command line carries only the variable's name; the password itself reaches the tool
  // through the environment map. The `name` property must come back as the author of the resulting
  // commit.
  ASSERT_EQ(run({"--username", "u", "--password-env", "VTR_TEST_PW", "--property", "name=Cli Bot",
                 "create-suite", "made", "http://y"},
                &out, &err, {{"VTR_TEST_PW", "pw"}}),
            0)
      << err;
  EXPECT_EQ(remote.LastCommit("%an"), "Cli Bot\n");
  EXPECT_NE(remote.Show("made.yaml").find("api: http://y"), std::string::npos);

  // Naming an unset variable has to fail with status 1 rather than go on with an empty password.
  EXPECT_EQ(run({"--password-env", "VTR_TEST_UNSET_PW", "list"}, &out, &err), 1);
  EXPECT_EQ(err, "Error: environment variable VTR_TEST_UNSET_PW is not set\n");
  EXPECT_EQ(run({"delete-suite", "nosuch"}, &out, &err), 1);
  EXPECT_EQ(err, "Error: suite nosuch not found\n");
  ASSERT_EQ(run({"verify"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("ready: yes\n"), std::string::npos);
}

}  // namespace
}  // namespace vtr
