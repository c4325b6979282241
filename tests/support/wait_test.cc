// The waits of the test support end at their event, and a wait on a child
// that has ended fails at once, saying so and quoting its standard error.
#include "support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loader_server.h"
#include "support/process.h"

namespace vtr::testing_support {
namespace {

using ::testing::HasSubstr;

TEST(Wait, AnEndedChildFailsTheWaitAtOnce) {
  ChildProcess child({"sh", "-c", "echo starting; echo 'cannot bind' >&2; exit 3"});
  ::testing::AssertionResult banner = child.WaitForStderr("is running at");
  ASSERT_FALSE(banner);
  EXPECT_THAT(banner.message(), HasSubstr("sh ended with exit status 3 before \"is running at\" "
                                          "on standard error of sh; its standard error:\n"
                                          "cannot bind\n"));
  EXPECT_TRUE(child.WaitForStdout("starting"));  // written before the end: found

  TempDir dir;
  ChildProcess other({"sh", "-c", "kill -9 $$"});
  ::testing::AssertionResult file = WaitForFile(dir.path() + "/never", &other);
  ASSERT_FALSE(file);
  EXPECT_THAT(file.message(), HasSubstr("sh ended by signal 9 before " + dir.path() + "/never"));
}

TEST(Wait, AServerThatDiesAtStartSaysWhy) {
  LoaderServer server("", {}, {"sh", "-c", "echo 'no such store' >&2; exit 1", "wrapper"});
  EXPECT_FALSE(server.started());
  EXPECT_THAT(server.started().message(), HasSubstr("no such store"));
}

TEST(Wait, EventsThatComeAreAwaited) {
  TempDir dir;
  ChildProcess child({"sh", "-c", "sleep 0.2; touch '" + dir.path() + "/made'; echo done >&2"});
  EXPECT_TRUE(WaitForFile(dir.path() + "/made", &child));
  EXPECT_TRUE(child.WaitForStderr("done"));
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace vtr::testing_support
