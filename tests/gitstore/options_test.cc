#include "gitstore/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "golang/strconv.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace vtr::gitstore {
namespace {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    const char* old = std::getenv("TMPDIR");
    if (old) old_ = old;
    had_ = old != nullptr;
    if (value) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

suite::Store StoreNamed(const std::string& name,
                        std::map<std::string, std::string> properties = {}) {
  suite::Store store;
  store.Name = name;
  store.URL = "https://host/repo.git";
  store.Properties = std::move(properties);
  return store;
}

using testing_support::LogCapture;

TEST(GetClient, WithoutStoreThereIsNoServer) {
  auto options = GetClient(std::nullopt, nullptr);
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error().message(), "no connect to git server");
}

TEST(GetClient, WorkingCopyBelowTheTemporaryDirectory) {
  {
    ScopedTmpdir tmp(nullptr);
    EXPECT_EQ(GetClient(StoreNamed("demo"), nullptr)->cache, "/tmp/demo");
    EXPECT_EQ(GetClient(StoreNamed("team/suites"), nullptr)->cache, "/tmp/team/suites");
  }
  ScopedTmpdir tmp("/var/tmp/x/");
  EXPECT_EQ(GetClient(StoreNamed("demo"), nullptr)->cache, "/var/tmp/x/demo");
  // Names that would make the temporary directory itself, or what lies
  // outside it, the working copy; or forge log lines.
  for (const char* name : {"../etc", "a/../../b", "..", ".", "a/..", "x[1]", "*", "{a,b}", "a\nb",
                           "..\x01", "tab\t", "del\x7f"}) {
    auto refused = GetClient(StoreNamed(name), nullptr);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_NE(refused.error().message().find(golang::Quote(name)), std::string::npos)
        << refused.error().message();
  }
}

TEST(GetClient, RefusesWhatNoStoreNeeds) {
  struct {
    suite::Store store;
    const char* error;
  } cases[] = {
      {StoreNamed(""), "the store has no name"},
      {StoreNamed(std::string(300, 'n')), "is too long (300 bytes; at most 255)"},
      {[] {
         suite::Store s = StoreNamed("s");
         s.URL = "https://host/r.git\nforged line";
         return s;
       }(),
       "holds a control character"},
      {[] {
         suite::Store s = StoreNamed("s");
         s.URL = "ext::sh -c touch% /tmp/owned";
         return s;
       }(),
       "is not reached by a supported transport"},
      {StoreNamed("s", {{"targetpath", ".git"}}), "lies in git's own directory"},
      {StoreNamed("s", {{"targetpath", "a/.git/hooks"}}), "lies in git's own directory"},
      {StoreNamed("s", {{"targetpath", "x/.GIT"}}), "lies in git's own directory"},
      {StoreNamed("s", {{"targetpath", "a\rb"}}), "holds a control character"},
  };
  for (const auto& c : cases) {
    auto refused = GetClient(c.store, nullptr);
    ASSERT_FALSE(refused.ok()) << c.error;
    EXPECT_NE(refused.error().message().find(c.error), std::string::npos)
        << refused.error().message();
  }
  EXPECT_TRUE(GetClient(StoreNamed("s", {{"targetpath", "a/.github/x.git"}}), nullptr).ok());
}

// Credentials in an http(s) URL leave it for the transfer settings; the
// descriptor's own fields win. ssh keeps its user name.
TEST(GetClient, CredentialsInTheURL) {
  struct {
    std::string url, username, password;
    std::string want_url, want_user, want_password;
  } cases[] = {
      {"https://ci:t%40k@host/r.git", "", "", "https://host/r.git", "ci", "t@k"},
      {"https://ci:tok@host/r.git", "bot", "", "https://host/r.git", "bot", "tok"},
      {"https://ci:tok@host/r.git", "bot", "pw", "https://host/r.git", "bot", "pw"},
      {"http://tok@host:8080/r.git?x=1", "", "", "http://host:8080/r.git?x=1", "tok", ""},
      {"ssh://git:pw@host/r.git", "", "", "ssh://git@host/r.git", "", ""},
      {"git@host:r.git", "", "", "git@host:r.git", "", ""},
      {"file:///srv/r.git", "", "", "file:///srv/r.git", "", ""},
  };
  for (const auto& c : cases) {
    suite::Store store = StoreNamed("s");
    store.URL = c.url;
    store.Username = c.username;
    store.Password = c.password;
    auto options = GetClient(store, nullptr);
    ASSERT_TRUE(options.ok()) << options.error().message();
    EXPECT_EQ(options->url, c.want_url);
    EXPECT_EQ(options->transfer.username, c.want_user) << c.url;
    EXPECT_EQ(options->transfer.password, c.want_password) << c.url;
  }
}

TEST(GetClient, PropertiesAndDefaults) {
  auto plain = GetClient(StoreNamed("s"), nullptr);
  EXPECT_EQ(plain->name, "Orvandel");
  EXPECT_EQ(plain->email, kDefaultAuthorEmail);
  EXPECT_FALSE(plain->transfer.insecure);
  EXPECT_EQ(plain->transfer.timeout, std::chrono::seconds(60));

  auto set = GetClient(StoreNamed("s", {{"insecure", "true"},
                                        {"timeout", "1m30s"},
                                        {"targetpath", "suites/api"},
                                        {"name", "Bot"},
                                        {"email", "bot@example.com"}}),
                       nullptr);
  EXPECT_TRUE(set->transfer.insecure);
  EXPECT_EQ(set->transfer.timeout, std::chrono::seconds(90));
  EXPECT_EQ(set->targetPath, "suites/api");
  EXPECT_EQ(set->name, "Bot");
  EXPECT_EQ(set->email, "bot@example.com");

  for (const char* value : {"True", "TRUE", "1", "yes"}) {
    EXPECT_FALSE(GetClient(StoreNamed("s", {{"insecure", value}}), nullptr)->transfer.insecure);
  }
  EXPECT_EQ(GetClient(StoreNamed("s", {{"timeout", "0"}}), nullptr)->transfer.timeout.count(), 0);
}

TEST(GetClient, BadTimeoutIsLoggedAndTheDefaultKept) {
  struct Case {
    const char* value;
    const char* logged;
  } cases[] = {
      {"abc",
       "Failed to parse timeout 'abc': time: invalid duration \"abc\"; using default timeout : "
       "'60's\n"},
      {"",
       "Failed to parse timeout '': time: invalid duration \"\"; using default timeout : '60's\n"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    auto options = GetClient(StoreNamed("s", {{"timeout", c.value}}), nullptr);
    EXPECT_EQ(options->transfer.timeout, std::chrono::seconds(60));
    std::string log = capture.Text();
    ASSERT_GT(log.size(), 20u);
    EXPECT_EQ(log.substr(20), c.logged);  // after the date and time
  }
}

TEST(JoinClean, CleansLikeAPathJoin) {
  EXPECT_EQ(JoinClean("/tmp", "a/./b/../c"), "/tmp/a/c");
  EXPECT_EQ(JoinClean("/tmp/", ""), "/tmp");
  EXPECT_EQ(JoinClean("/tmp", "/etc"), "/tmp/etc");
  EXPECT_EQ(JoinClean("/tmp", "../../.."), "/");
  EXPECT_TRUE(IsWithin("/tmp", "/tmp/x"));
  EXPECT_FALSE(IsWithin("/tmp", "/tmpx"));
}

}  // namespace
}  // namespace vtr::gitstore
