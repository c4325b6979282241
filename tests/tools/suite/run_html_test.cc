// The HTML report of vtr-suite run, opened in a real headless browser
// (Debian's chromium): it loads without console errors, its script runs,
// it shows the counts and failures first, and its filter works. A
// screenshot of a failing run is kept under the build directory
// (test-artifacts/run-report-failing.png).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "httpserver/loopback_server.h"
#include "support/process.h"
#include "tools/suite/run_test_support.h"

namespace vtr {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace suite_test;

// The browser: VTR_CHROMIUM, else chromium on PATH; empty when absent.
std::string FindChromium() {
  if (const char* set = std::getenv("VTR_CHROMIUM"); set && *set) return set;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

struct Browser {
  explicit Browser(std::string path) : binary(std::move(path)) {}
  std::string binary;
  TempDir profile;  // a fresh profile: no state from earlier runs

  // Runs the browser on `url` with `extra` flags; answers its exit status.
  int Open(const std::string& url, std::vector<std::string> extra, std::string* out,
           std::string* err) {
    std::vector<std::string> argv = {binary,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + profile.path()};
    if (::geteuid() == 0) argv.push_back("--no-sandbox");  // the sandbox refuses root
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return testing_support::RunCommand(argv, out, err);
  }
};

// What the page logged to its console ("CONSOLE" lines of the browser's log).
std::string ConsoleLines(const std::string& log) {
  std::string lines;
  size_t at = 0;
  while ((at = log.find(":CONSOLE", at)) != std::string::npos) {
    size_t start = log.rfind('\n', at);
    size_t end = log.find('\n', at);
    lines += log.substr(start == std::string::npos ? 0 : start + 1,
                        end == std::string::npos ? std::string::npos : end - start) +
             "\n";
    at = end == std::string::npos ? log.size() : end;
  }
  return lines;
}

TEST(RunHtmlReport, LoadsInABrowserAndShowsTheRun) {
  Browser browser(FindChromium());
  if (browser.binary.empty()) GTEST_SKIP() << "chromium is not installed";
  testing_support::LoopbackServer server;
  server.Serve("/ok", R"({"count": 3})");
  server.Serve("/denied", "<html>no</html>", "text/html", 403);
  TempDir dir;
  WriteFile(dir.path() + "/s.yaml", "name: shop\napi: " + server.URL("") + R"(
items:
  - name: list
    request: {api: /ok}
    expect:
      verify: ['data.count == 3']
  - name: denied-login
    request: {api: /denied}
  - name: count
    request: {api: /ok}
    expect:
      verify: ['data.count == 4']
)");
  std::string html = dir.path() + "/report.html";
  Outcome r = Suite({"run", dir.path() + "/s.yaml", "--report-html", html});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  // Self-contained: nothing in the page reaches out.
  EXPECT_THAT(ReadFile(html), Not(HasSubstr("http-equiv=\"refresh\"")));
  EXPECT_THAT(ReadFile(html), Not(testing::ContainsRegex("(src|href)=\"(https?:)?//")));

  std::string dom, log;
  EXPECT_EQ(browser.Open("file://" + html, {"--dump-dom"}, &dom, &log), 0) << log;
  EXPECT_EQ(ConsoleLines(log), "");
  EXPECT_THAT(dom, HasSubstr("data-ready=\"true\""));  // the script ran to its end
  EXPECT_THAT(dom, HasSubstr(">1 passed<"));
  EXPECT_THAT(dom, HasSubstr(">2 failed<"));
  EXPECT_THAT(dom, HasSubstr(">3 of 3 shown<"));
  // Failures first, with their details.
  size_t denied = dom.find(">denied-login<"), count = dom.find(">count<"),
         list = dom.find(">list<");
  ASSERT_NE(list, std::string::npos);
  EXPECT_LT(denied, list);
  EXPECT_LT(count, list);
  EXPECT_THAT(dom, HasSubstr("data.count = 3"));
  EXPECT_THAT(dom, HasSubstr("expect 200, actual 403"));

  // The filter box, filled from the address.
  EXPECT_EQ(browser.Open("file://" + html + "#denied", {"--dump-dom"}, &dom, &log), 0);
  EXPECT_EQ(ConsoleLines(log), "");
  EXPECT_THAT(dom, HasSubstr(">1 of 3 shown<"));

  std::string artifacts = std::string(VTR_BINARY_DIR) + "/test-artifacts";
  std::filesystem::create_directories(artifacts);
  std::string shot = artifacts + "/run-report-failing.png";
  std::filesystem::remove(shot);
  EXPECT_EQ(browser.Open("file://" + html,
                         {"--window-size=1200,900", "--hide-scrollbars", "--screenshot=" + shot},
                         nullptr, &log),
            0);
  EXPECT_GT(std::filesystem::file_size(shot), 1000u) << log;
}

}  // namespace
}  // namespace vtr
