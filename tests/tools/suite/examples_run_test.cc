// The suites under examples/ pass validate without a warning and run green
// against local servers that answer as the APIs they describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "grpcserver/test_server.h"
#include "httpserver/loopback_server.h"
#include "support/process.h"

namespace vtr {
namespace {

using nlohmann::json;
using testing_support::LoopbackServer;
using testing_support::RunCommand;
using testing_support::TempDir;

std::string Tool() { return testing_support::BinaryDir() + "/vtr-suite"; }
// The source directory itself. validate reads it in place, while RunExample works on a copy
// because it rewrites the suite.
std::string Examples() { return std::string(VTR_SOURCE_DIR) + "/examples"; }

TEST(Examples, PassValidateWithoutWarnings) {
  std::string out, err;
  EXPECT_EQ(RunCommand({Tool(), "validate", "--strict", Examples()}, &out, &err), 0) << out << err;
  // Looks at the text as well as the exit code, so a warning that is printed but does not change
  // the status is still noticed.
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

// Runs examples/NAME.yaml from a copy of examples/ whose suite address is
// `api`; answers the output, and expects every case to pass.
std::string RunExample(const std::string& name, const std::string& api,
                       std::map<std::string, std::string> env = {}) {
  TempDir work;
  // The whole directory is copied, not just the one suite, so files a suite names by relative path
  // are there too.
  std::filesystem::copy(Examples(), work.path() + "/examples",
                        std::filesystem::copy_options::recursive);
  const std::string file = work.path() + "/examples/" + name + ".yaml";
  std::string text = testing_support::ReadFile(file);
  // The line break in the pattern ties the match to a line that starts with "api:", so the
  // indented api keys of the requests stay as they are. It also means the key cannot be the first
  // line of the file. With format_first_only one address is replaced.
  text = std::regex_replace(text, std::regex("\napi: \\S+"), "\napi: " + api,
                            std::regex_constants::format_first_only);
  testing_support::WriteFile(file, text);
  std::string out, err;
  // The suite is named relative to work, which is also the working directory of the process.
  int status =
      RunCommand({Tool(), "run", "examples/" + name + ".yaml"}, &out, &err, env, work.path());
  EXPECT_EQ(status, 0) << out << err;
  // The exit code alone does not show that a summary was printed, so the text is checked too. The
  // number in front is left to the caller, which gets the output.
  EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
  // Runner chatter belongs to --level, not to every run.
  EXPECT_EQ(err.find("proto import files"), std::string::npos) << err;
  return out;
}

// An empty {} passed as body is a JSON null, so refusals written that way answer the text null
// with their status.
void Json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The handlers depend on each other's answers: the token from login opens the pets, and the id
// from the POST is the path of the last handler. A suite that did not carry these values along
// would get 401 or miss the path.
TEST(Examples, PetstoreChainsItsCases) {
  LoopbackServer api;
  api.Handle("/api/login", [](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body);
    // The expected password is the value RunExample passes in the environment below, so a login
    // that succeeds also shows that the secret was found.
    if (body["password"] != "hunter2") return Json(res, {{"error", "bad password"}}, 401);
    Json(res, {{"user", body["user"]}, {"token", "t0k3n"}});
  });
  auto authorized = [](const httplib::Request& req) {
    return req.get_header_value("Authorization") == "Bearer t0k3n";
  };
  api.Handle("/api/pets", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req)) return Json(res, {}, 401);
    if (req.method == "POST") {
      json pet = json::parse(req.body);
      // Fixed at 7 to match the handler for /api/pets/7.
      pet["id"] = 7;
      return Json(res, pet, 201);
    }
    if (req.get_param_value("limit") != "10") return Json(res, {}, 400);
    // The nested braces build an object whose data is an array of two objects, one per name.
    Json(res, {{"data", {{{"name", "tom"}}, {{"name", "sam"}}}}});
  });
  api.Handle("/api/pets/7", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req)) return Json(res, {}, 401);
    Json(res, {{"id", 7}, {"name", "rex"}, {"owner", "alice"}});
  });
  std::string out =
      RunExample("petstore", api.URL("/api"), {{"VTR_SECRET_petstore-password", "hunter2"}});
  EXPECT_NE(out.find("4 passed, 0 failed"), std::string::npos) << out;
}

TEST(Examples, UploadSendsFormsAndAFile) {
  LoopbackServer api;
  api.Handle("/signup", [](const httplib::Request& req, httplib::Response& res) {
    // Compared as raw text, so field order and the plus sign for the blank count. The 400 answer
    // repeats what came, to show the difference in the run's output.
    if (req.body != "name=Alice+Smith&plan=basic") return Json(res, {{"got", req.body}}, 400);
    Json(res, {{"name", req.get_param_value("name")}, {"plan", req.get_param_value("plan")}}, 201);
  });
  api.Handle("/notes", [](const httplib::Request& req, httplib::Response& res) {
    // The request is multipart here: files holds its parsed parts, and title is looked up by its
    // part name.
    Json(res, {{"parts", req.files.size()}, {"title", req.get_file_value("title").content}});
  });
  api.Handle("/import", [](const httplib::Request& req, httplib::Response& res) {
    // The size of the parsed JSON is the number of elements in the uploaded document, which must
    // therefore be valid JSON.
    Json(res, {{"imported", json::parse(req.body).size()}});
  });
  RunExample("upload", api.URL(""));
}

TEST(Examples, GraphqlPostsItsQueries) {
  LoopbackServer api;
  api.Handle("/graphql", [](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body);
    // The id is compared with the string "7"; a number 7 would not match and would fall through to
    // the checks below.
    if (body.value("operationName", "") == "Pet" && body["variables"]["id"] == "7") {
      return Json(res, {{"data", {{"pet", {{"name", "rex"}, {"owner", "alice"}}}}}});
    }
    // A query without variables skips this and gets the list. With variables, n must be the number
    // 2: a missing n reads as null and a string "2" differs from 2, so both get the error.
    if (body.contains("variables") && body["variables"].is_object() &&
        body["variables"].value("n", json()) != json(2)) {
      // The status stays 200, as GraphQL servers commonly report errors in the body.
      return Json(res, {{"errors", {{{"message", "Variable \"$n\" got invalid value"}}}}});
    }
    Json(res, {{"data", {{"pets", {{{"name", "tom"}}, {{"name", "rex"}}}}}}});
  });
  RunExample("graphql", api.URL(""));
}

TEST(Examples, GrpcByReflectionAndByProtoFile) {
  // One server answers both suites, so they differ in where the message types come from and not in
  // the service they call.
  testing_support::GRPCTestServer server;
  RunExample("echo-reflection", server.address());
  RunExample("echo-proto", server.address());
}

TEST(Examples, KubernetesChecksTheCluster) {
  LoopbackServer api;
  api.Serve("/healthz", R"({"status": "ok"})");
  // A second server, so a request sent to the suite's own address instead of the cluster finds no
  // handler for its path.
  LoopbackServer cluster;
  auto guarded = [](json body) {
    // The handler holds its own copy of body, because the parameter is gone once guarded returns
    // and the requests come later.
    return [body](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer k8s-token") return Json(res, {}, 401);
      Json(res, body);
    };
  };
  cluster.Handle("/api/v1/namespaces/default/pods/web-0",
                 guarded({{"metadata", {{"name", "web-0"}}}}));
  // The path is a regular expression: the final slash is optional. The list has two empty objects,
  // enough for a check that counts items.
  cluster.Handle("/api/v1/namespaces/default/pods/?",
                 guarded({{"items", {json::object(), json::object()}}}));
  cluster.Handle("/apis/apps/v1/namespaces/default/deployments/web",
                 guarded({{"spec", {{"replicas", 3}}}}));
  RunExample("kubernetes", api.URL(""),
             {{"KUBERNETES_SERVER", cluster.URL("")}, {"KUBERNETES_TOKEN", "k8s-token"}});
}

}  // namespace
}  // namespace vtr
