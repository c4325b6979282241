/*
 * Runs LoadData and GrpcCompatibleRequest against a real HTTP server on a loopback port, and
 * LoadData also against files in a temporary directory. The server picks its reply by the suite
 * name found in the request, so a test chooses a path through the loader by the name it asks for.
 * The counters and the last body then show which requests were sent. Each test starts its own
 * server, so the counts begin at zero.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "support/process.h"
#include "support/wait.h"
#include "testing/suite_file.h"

namespace vtr::suite {
namespace {

// A loopback server standing in for the host tool's gateway.
class Gateway {
 public:
  Gateway() {
    server_.Post("/server.Runner/ConvertTestSuite",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   ++posts_;
                   last_body_ = req.body;
                   last_content_type_ = req.get_header_value("Content-Type");
                   // The match includes the quotes, as the name stands in the JSON body:
                   // suite=plain sends "TestSuite":"plain" and gets JSON without a message member.
                   if (req.body.find("\"plain\"") != std::string::npos) {
                     res.set_content(R"({"other": 1})", "application/json");
                   } else if (req.body.find("\"broken\"") != std::string::npos) {
                     res.set_content("not json", "text/plain");
                   } else {
                     res.set_content(R"({"message": "name: converted\n"})", "application/json");
                   }
                 });
    server_.Get("/server.Runner/ConvertTestSuite",
                [this](const httplib::Request&, httplib::Response& res) {
                  ++gets_;
                  res.set_content("name: fetched\n", "text/yaml");
                });
    server_.Get("/suite.yaml", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("name: not-found-body\n", "text/yaml");
    });
    // Binding comes before the thread starts, so port_ is set once and Url() is valid as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    EXPECT_TRUE(
        testing_support::WaitUntil("the gateway to run", [this] { return server_.is_running(); }));
  }
  ~Gateway() {
    // stop() makes listen_after_bind() return; without it join() would keep waiting, and a thread
    // still joinable at destruction would end the program.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Atomic because the server's thread counts while the test's thread reads.
  std::atomic<int> posts_{0};
  std::atomic<int> gets_{0};
  std::string last_body_;
  std::string last_content_type_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(LoadData, GatewayAnswersTheMessage) {
  Gateway gateway;
  auto data = LoadData(gateway.Url("/server.Runner/ConvertTestSuite?suite=users&x=1"));
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(*data, "name: converted\n");
  EXPECT_EQ(gateway.last_body_, R"({"TestSuite":"users", "Generator":"raw"})");
  EXPECT_EQ(gateway.last_content_type_, "");
  EXPECT_EQ(gateway.gets_, 0);

  // A name cannot add members to the request.
  auto escaped = GrpcCompatibleRequest(gateway.Url("/server.Runner/ConvertTestSuite?suite=a%22b"));
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(gateway.last_body_, R"({"TestSuite":"a\"b", "Generator":"raw"})");
}

TEST(LoadData, GatewayWithoutMessageFallsBackToGet) {
  Gateway gateway;
  auto data = LoadData(gateway.Url("/server.Runner/ConvertTestSuite?suite=plain"));
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(*data, "name: fetched\n");
  EXPECT_EQ(gateway.posts_, 1);
  EXPECT_EQ(gateway.gets_, 1);
}

TEST(LoadData, GatewayErrors) {
  Gateway gateway;
  // No query, an empty name and another parameter are all refused before a request goes out, as
  // posts_ stays 0.
  for (const char* query : {"", "?suite=", "?other=x"}) {
    auto r = LoadData(gateway.Url(std::string("/server.Runner/ConvertTestSuite") + query));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "suite is required");
  }
  EXPECT_EQ(gateway.posts_, 0);
  // A reply that is not JSON is an error, whereas JSON without a message leads to the GET.
  EXPECT_FALSE(LoadData(gateway.Url("/server.Runner/ConvertTestSuite?suite=broken")).ok());
  EXPECT_EQ(gateway.gets_, 0);
}

TEST(LoadData, PlainAddressesAndFiles) {
  Gateway gateway;
  auto fetched = LoadData(gateway.Url("/suite.yaml"));
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(*fetched, "name: not-found-body\n");  // whatever the status
  // A failed connection is an error, unlike a 404 that brings a body.
  EXPECT_FALSE(LoadData("http://127.0.0.1:1/none").ok());

  testing_support::TempDir dir;
  testing_support::WriteFile(dir.path() + "/s.yaml", "name: file\n");
  EXPECT_EQ(*LoadData(dir.path() + "/s.yaml"), "name: file\n");
  EXPECT_EQ(LoadData(dir.path() + "/none.yaml").error().message(),
            "open " + dir.path() + "/none.yaml: no such file or directory");
}

}  // namespace
}  // namespace vtr::suite
