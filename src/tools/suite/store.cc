// vtr-suite store: a Loader client for people who run the extension without
// the host tool, or want to script it.
#include <CLI/CLI.hpp>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <iostream>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "remote/converter.h"
#include "testing/suite_file.h"
#include "tools/suite/subcommands.h"

namespace vtr::suite_tool {
namespace {

struct StoreFlags {
  std::string server = "127.0.0.1:7074";
  std::string url;
  std::string name;
  std::string username;
  std::string password_env;
  std::vector<std::string> properties;
  bool json = false;
  int timeout_seconds = 120;
};

std::string Json(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.preserve_proto_field_names = true;
  (void)google::protobuf::util::MessageToJsonString(message, &out, options);
  return out;
}

class StoreClient {
 public:
  explicit StoreClient(const StoreFlags& flags) : flags_(flags) {
    std::string target = flags.server;
    // A bare path names a Unix socket.
    if (!target.empty() && target[0] == '/') target = "unix:" + target;
    stub_ = ::remote::Loader::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
  }

  // A context carrying the store descriptor; false when it cannot be made.
  bool Context(grpc::ClientContext* context, std::string* error) const {
    context->AddMetadata("name", flags_.name);
    context->AddMetadata("url", flags_.url);
    if (!flags_.username.empty()) context->AddMetadata("username", flags_.username);
    if (!flags_.password_env.empty()) {
      const char* password = std::getenv(flags_.password_env.c_str());
      if (password == nullptr) {
        *error = "environment variable " + flags_.password_env + " is not set";
        return false;
      }
      context->AddMetadata("password", password);
    }
    for (const auto& property : flags_.properties) {
      size_t eq = property.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "property " + property + " is not of the form key=value";
        return false;
      }
      std::string key = property.substr(0, eq);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      context->AddMetadata("pro." + key, property.substr(eq + 1));
    }
    context->set_deadline(std::chrono::system_clock::now() +
                          std::chrono::seconds(flags_.timeout_seconds));
    return true;
  }

  ::remote::Loader::Stub& stub() { return *stub_; }

 private:
  const StoreFlags& flags_;
  std::unique_ptr<::remote::Loader::Stub> stub_;
};

// Runs one call: answers the exit status and prints the error.
int Call(StoreClient& client, const std::function<grpc::Status(grpc::ClientContext*)>& call) {
  grpc::ClientContext context;
  std::string error;
  if (!client.Context(&context, &error)) {
    std::cerr << "Error: " << error << "\n";
    return 1;
  }
  grpc::Status status = call(&context);
  if (!status.ok()) {
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
      std::cerr << "Error: cannot reach the server: " << status.error_message() << "\n";
    } else {
      std::cerr << "Error: " << status.error_message() << "\n";
    }
    return 1;
  }
  return 0;
}

void PrintSuiteText(const ::remote::TestSuite& suite) {
  auto yaml = suite::ToYaml(remote::ConvertToNormalTestSuite(suite));
  if (yaml.ok()) {
    std::cout << *yaml;
  } else {
    std::cout << "name: " << suite.name() << "\n";
  }
}

}  // namespace

void RegisterStore(CLI::App& app, int* exit_code) {
  auto flags = std::make_shared<StoreFlags>();
  CLI::App* store = app.add_subcommand(
      "store", "Talk to a running vtr-store-git over the Loader protocol");
  store->add_option("--server", flags->server, "Server address (host:port, or a socket path)")
      ->capture_default_str();
  store->add_option("--url", flags->url, "Repository URL of the store")->required();
  store->add_option("--name", flags->name, "Store name (names the working copy)")->required();
  store->add_option("--username", flags->username, "User name for the repository");
  store->add_option("--password-env", flags->password_env,
                    "Environment variable holding the password (never given on the command line)");
  store->add_option("--property", flags->properties,
                    "Store property key=value (insecure, timeout, targetpath, name, email)");
  store->add_flag("--json", flags->json, "Print JSON instead of text");
  store->add_option("--timeout", flags->timeout_seconds, "Seconds to wait for an answer")
      ->capture_default_str();
  store->require_subcommand(1);

  CLI::App* list = store->add_subcommand("list", "List the suites of the store");
  list->callback([flags, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuites suites;
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().ListTestSuite(c, ::server::Empty(), &suites);
    });
    if (*exit_code != 0) return;
    if (flags->json) {
      std::cout << Json(suites);
      return;
    }
    for (const auto& suite : suites.data()) {
      std::cout << suite.name() << "\t" << suite.items_size() << " cases";
      if (!suite.api().empty()) std::cout << "\t" << suite.api();
      std::cout << "\n";
    }
  });

  auto suite_name = std::make_shared<std::string>();
  CLI::App* get = store->add_subcommand("get", "Print one suite");
  get->add_option("SUITE", *suite_name, "Suite name")->required();
  get->callback([flags, suite_name, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite request, suite;
    request.set_name(*suite_name);
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().GetTestSuite(c, request, &suite);
    });
    if (*exit_code != 0) return;
    if (suite.name().empty()) {
      std::cerr << "Error: suite " << *suite_name << " not found\n";
      *exit_code = 1;
      return;
    }
    if (flags->json) {
      std::cout << Json(suite);
    } else {
      PrintSuiteText(suite);
    }
  });

  auto cases_suite = std::make_shared<std::string>();
  CLI::App* cases = store->add_subcommand("cases", "List the cases of one suite");
  cases->add_option("SUITE", *cases_suite, "Suite name")->required();
  cases->callback([flags, cases_suite, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite request;
    request.set_name(*cases_suite);
    ::server::TestCases reply;
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().ListTestCases(c, request, &reply);
    });
    if (*exit_code != 0) return;
    if (flags->json) {
      std::cout << Json(reply);
      return;
    }
    for (const auto& item : reply.data()) {
      std::string method = item.request().method().empty() ? "GET" : item.request().method();
      std::cout << item.name() << "\t" << method << " " << item.request().api() << "\n";
    }
  });

  CLI::App* verify = store->add_subcommand("verify", "Check that the store can be reached");
  verify->callback([flags, exit_code] {
    StoreClient client(*flags);
    ::server::ExtensionStatus status;
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().Verify(c, ::server::Empty(), &status);
    });
    if (*exit_code != 0) return;
    if (flags->json) {
      std::cout << Json(status);
    } else {
      std::cout << "ready: " << (status.ready() ? "yes" : "no") << "\n"
                << "read-only: " << (status.readonly() ? "yes" : "no") << "\n"
                << "version: " << status.version() << "\n"
                << "message: " << status.message() << "\n";
    }
    if (!status.ready()) *exit_code = 1;
  });

  auto new_suite = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* create = store->add_subcommand("create-suite", "Create an empty suite");
  create->add_option("NAME", new_suite->first, "Suite name")->required();
  create->add_option("API", new_suite->second, "Base address of the API under test");
  create->callback([flags, new_suite, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite request;
    request.set_name(new_suite->first);
    request.set_api(new_suite->second);
    ::server::Empty reply;
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().CreateTestSuite(c, request, &reply);
    });
    if (*exit_code == 0 && !flags->json) std::cout << "created " << new_suite->first << "\n";
    if (*exit_code == 0 && flags->json) std::cout << "{}\n";
  });

  auto doomed = std::make_shared<std::string>();
  CLI::App* remove = store->add_subcommand("delete-suite", "Delete a suite and its file");
  remove->add_option("NAME", *doomed, "Suite name")->required();
  remove->callback([flags, doomed, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite request;
    request.set_name(*doomed);
    ::server::Empty reply;
    *exit_code = Call(client, [&](grpc::ClientContext* c) {
      return client.stub().DeleteTestSuite(c, request, &reply);
    });
    if (*exit_code == 0 && !flags->json) std::cout << "deleted " << *doomed << "\n";
    if (*exit_code == 0 && flags->json) std::cout << "{}\n";
  });
}

}  // namespace vtr::suite_tool
