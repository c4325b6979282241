/*
 * Carries out Loader calls for the store subcommands and turns their outcome into an exit status.
 * Call makes a fresh context, has Context fill in the store's description and the deadline, runs
 * the caller's function and prints any failure through StoreError. GetSuite builds on Call and
 * adds the check for a missing suite.
 */
#include "tools/suite/store_client.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "runner/first_connect.h"
#include "runner/suite_run/console_text.h"
#include "util/format.h"

namespace vtr::suite_tool {

int StoreError(const std::string& message) {
  // The server's words may carry bytes from the repository.
  std::cerr << "Error: " << runner::suite_run::ConsoleSafe(message) << "\n";
  return 1;
}

// Keeps a reference to `flags`, which must outlive the client.
StoreClient::StoreClient(const StoreFlags& flags) : flags_(flags) {
  std::string target = flags.server;
  // A bare path names a Unix socket.
  if (!target.empty() && target[0] == '/') target = "unix:" + target;
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(kMaxAnswerBytes);
  runner::PrepareFirstConnect();
  stub_ = ::remote::Loader::NewStub(
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), arguments));
}

// Fills in metadata and deadline; on false, `error` says why and the call must not be made.
bool StoreClient::Context(grpc::ClientContext* context, std::string* error) const {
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
    // "=x" is refused, while "k=" passes with an empty value and "k=a=b" gives "a=b".
    if (eq == std::string::npos || eq == 0) {
      *error = "property " + property + " is not of the form key=value";
      return false;
    }
    std::string key = property.substr(0, eq);
    // gRPC metadata keys must be lower case: "TargetPath=x" is sent as "pro.targetpath".
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    context->AddMetadata("pro." + key, property.substr(eq + 1));
  }
  // The deadline is a point in time, so it is computed anew for each call.
  context->set_deadline(std::chrono::system_clock::now() +
                        std::chrono::seconds(flags_.timeout_seconds));
  return true;
}

int StoreClient::Call(const std::function<grpc::Status(grpc::ClientContext*)>& call) {
  // A ClientContext serves one call only and cannot be reused.
  grpc::ClientContext context;
  std::string error;
  if (!Context(&context, &error)) return StoreError(error);
  grpc::Status status = call(&context);
  if (status.ok()) return 0;
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
    return StoreError("cannot reach the server: " + status.error_message());
  }
  return StoreError(status.error_message());
}

int StoreClient::GetSuite(const std::string& name, ::remote::TestSuite* suite) {
  ::remote::TestSuite request;
  request.set_name(name);
  int status = Call([&](grpc::ClientContext* c) { return stub_->GetTestSuite(c, request, suite); });
  if (status != 0) return status;
  // The call succeeded, so only the empty name reveals that there is no such suite.
  if (suite->name().empty()) {
    return StoreError(util::Sprintf(
        "suite %s not found (files that cannot be parsed are skipped; the server log names them)",
        name));
  }
  return 0;
}

}  // namespace vtr::suite_tool
