// vtr-suite store: a Loader client for people who run the extension without
// the host tool, or want to script it.
#include <google/protobuf/util/json_util.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "remote/converter.h"
#include "runner/suite_run/console_text.h"
#include "testing/suite_file.h"
#include "tools/suite/store_client.h"
#include "tools/suite/subcommands.h"

namespace vtr::suite_tool {
namespace {

std::string Json(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Keeps the field names as the .proto files spell them, where the JSON printer would otherwise
  // turn them into lowerCamelCase.
  options.preserve_proto_field_names = true;
  // A message of the Loader's own schema always converts.
  (void)google::protobuf::util::MessageToJsonString(message, &out, options);
  return out;
}

// Shows the suite in the YAML form of a suite file. When that conversion fails, only the name line
// is printed, and the exit status stays that of the call that fetched the suite.
void PrintSuiteText(const ::remote::TestSuite& suite) {
  auto yaml = suite::ToYaml(remote::ConvertToNormalTestSuite(suite));
  if (yaml.ok()) {
    std::cout << runner::suite_run::ConsoleSafe(*yaml);
  } else {
    std::cout << "name: " << runner::suite_run::ConsoleSafe(suite.name()) << "\n";
  }
}

// "created NAME" or, with --json, "{}".
void PrintDone(const StoreFlags& flags, const std::string& what) {
  // The JSON form is an empty object whatever was done, so a script has to go by the exit status.
  std::cout << (flags.json ? std::string("{}") : runner::suite_run::ConsoleSafe(what)) << "\n";
}

}  // namespace

// Adds `store` and its subcommands. The callbacks run during parsing, after this function has
// returned, so the option targets live in shared_ptrs that the callbacks capture; a local variable
// would be gone by then. `exit_code` is a plain pointer and must stay valid until parsing is over.
void RegisterStore(CLI::App& app, int* exit_code) {
  auto flags = std::make_shared<StoreFlags>();
  CLI::App* store = app.add_subcommand(
      "store",
      "Talk to a running vtr-store-git over the Loader protocol. Every change is a commit "
      "pushed by the server. Answers up to 1 GiB are accepted, so any listing fits.");
  store->add_option("--server", flags->server, "Server address (host:port, or a socket path)")
      ->capture_default_str();
  store->add_option("--url", flags->url, "Repository URL of the store")->required();
  store->add_option("--name", flags->name, "Store name (names the working copy)")->required();
  store->add_option("--username", flags->username, "User name for the repository");
  // Takes the name of a variable, not the password: StoreClient looks the variable up again for
  // each call and fails the call when it is not set.
  store->add_option("--password-env", flags->password_env,
                    "Environment variable holding the password (never given on the command line)");
  // A property such as timeout=5 is sent to the server as part of the store's description, while
  // --timeout below limits how long this client waits.
  store->add_option("--property", flags->properties,
                    "Store property key=value (insecure, timeout, targetpath, name, email)");
  store->add_flag("--json", flags->json, "Print JSON instead of text");
  // The limit applies to each call by itself, so a subcommand that makes several calls may take
  // longer in total.
  store->add_option("--timeout", flags->timeout_seconds, "Seconds to wait for each answer")
      ->capture_default_str();
  // Exactly one subcommand has to follow; a bare `store` is a usage error.
  store->require_subcommand(1);

  CLI::App* list = store->add_subcommand("list", "List the suites of the store");
  list->callback([flags, exit_code] {
    // Built inside the callback because the flags have their parsed values only then. The client
    // keeps a reference to them, which the captured shared_ptr keeps valid.
    StoreClient client(*flags);
    ::remote::TestSuites suites;
    *exit_code = client.Call([&](grpc::ClientContext* c) {
      return client.stub().ListTestSuite(c, ::server::Empty(), &suites);
    });
    // Call has already printed the error, so leaving with its status is enough.
    if (*exit_code != 0) return;
    if (flags->json) {
      std::cout << Json(suites);
      return;
    }
    for (const auto& suite : suites.data()) {
      // Names and addresses come from files anyone with push access wrote.
      std::cout << runner::suite_run::ConsoleSafe(suite.name()) << "\t" << suite.items_size()
                << " cases";
      // The address column is left out when empty, so a line has two or three tab-separated
      // fields.
      if (!suite.api().empty()) std::cout << "\t" << runner::suite_run::ConsoleSafe(suite.api());
      std::cout << "\n";
    }
  });

  auto suite_name = std::make_shared<std::string>();
  CLI::App* get = store->add_subcommand("get", "Print one suite");
  get->add_option("SUITE", *suite_name, "Suite name")->required();
  get->callback([flags, suite_name, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite suite;
    *exit_code = client.GetSuite(*suite_name, &suite);
    // A suite that was not found also ends here: GetSuite turns the server's empty answer into
    // status 1.
    if (*exit_code != 0) return;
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
    // The suite itself tells a suite without cases from a missing one.
    ::remote::TestSuite suite;
    *exit_code = client.GetSuite(*cases_suite, &suite);
    if (*exit_code != 0) return;
    if (flags->json) {
      ::server::TestCases reply;
      // Repacks the items as a TestCases message, so that the JSON holds the list of cases alone,
      // without the suite's other fields.
      for (const auto& item : suite.items()) *reply.add_data() = item;
      std::cout << Json(reply);
      return;
    }
    for (const auto& item : suite.items()) {
      // A case without a method is listed as GET. This applies to the text form only; the JSON
      // above leaves the field as stored.
      std::string method = item.request().method().empty() ? "GET" : item.request().method();
      std::cout << runner::suite_run::ConsoleSafe(item.name()) << "\t"
                << runner::suite_run::ConsoleSafe(method) << " "
                << runner::suite_run::ConsoleSafe(item.request().api()) << "\n";
    }
  });

  CLI::App* verify = store->add_subcommand("verify", "Check that the store can be reached");
  verify->callback([flags, exit_code] {
    StoreClient client(*flags);
    ::server::ExtensionStatus status;
    *exit_code = client.Call([&](grpc::ClientContext* c) {
      return client.stub().Verify(c, ::server::Empty(), &status);
    });
    if (*exit_code != 0) return;
    if (flags->json) {
      std::cout << Json(status);
    } else {
      std::cout << "ready: " << (status.ready() ? "yes" : "no") << "\n"
                << "read-only: " << (status.readonly() ? "yes" : "no") << "\n"
                << "version: " << runner::suite_run::ConsoleSafe(status.version()) << "\n"
                << "message: " << runner::suite_run::ConsoleSafe(status.message()) << "\n";
    }
    // A server that answers but is not ready gives exit status 1 as well, after its status has
    // been printed in either form. Scripts can thus test the exit status alone.
    if (!status.ready()) *exit_code = 1;
  });

  // Holds NAME in `first` and API in `second`; API is optional and stays empty when not given.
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
    *exit_code = client.Call(
        [&](grpc::ClientContext* c) { return client.stub().CreateTestSuite(c, request, &reply); });
    // Printed only on success, since a failed call has already written its error. The name goes in
    // as typed, because PrintDone makes it fit for the console.
    if (*exit_code == 0) PrintDone(*flags, "created " + new_suite->first);
  });

  auto doomed = std::make_shared<std::string>();
  CLI::App* remove = store->add_subcommand("delete-suite", "Delete a suite and its file");
  remove->add_option("NAME", *doomed, "Suite name")->required();
  remove->callback([flags, doomed, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite request;
    // The name is the only field the request sets; which store is meant travels in the call's
    // metadata.
    request.set_name(*doomed);
    ::server::Empty reply;
    *exit_code = client.Call(
        [&](grpc::ClientContext* c) { return client.stub().DeleteTestSuite(c, request, &reply); });
    if (*exit_code == 0) PrintDone(*flags, "deleted " + *doomed);
  });

  // The file transfers hang below the same `store` command and share its flags, so --server, --url
  // and the others apply to them too.
  RegisterStoreTransfers(store, flags, exit_code);
}

}  // namespace vtr::suite_tool
