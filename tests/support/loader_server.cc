/*
 * Starts the store server as a child process on a free port and connects a gRPC stub to it. The
 * constructor returns even if the start failed, so callers check started() before they use the
 * stub. Each call then needs a context of its own from StoreContext, which carries the store's
 * settings as metadata.
 */
#include "support/loader_server.h"

#include <chrono>

namespace vtr::testing_support {

LoaderServer::LoaderServer(const std::string& tmpdir, std::map<std::string, std::string> env,
                           std::vector<std::string> wrapper) {
  // A folder made here is removed with this object; one passed in belongs to the caller and can
  // serve several servers in turn.
  if (tmpdir.empty()) {
    own_tmp_ = std::make_unique<TempDir>();
    tmpdir_ = own_tmp_->path();
  } else {
    tmpdir_ = tmpdir;
  }
  // Replaces a TMPDIR given in env, so tmpdir_ always names the folder the process was given.
  env["TMPDIR"] = tmpdir_;
  // The free port may be taken by another process of a busy machine before
  // the server binds it: then the server starts again on another one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    // A fresh copy for each attempt, because argv is moved into the process. The wrapper comes
    // first and receives the server's command line as its arguments.
    std::vector<std::string> argv = wrapper;
    for (std::string arg :
         {BinaryDir() + "/vtr-store-git", std::string("--port"), std::to_string(port_)}) {
      argv.push_back(std::move(arg));
    }
    process_ = std::make_unique<ChildProcess>(std::move(argv), env);
    started_ = process_->WaitForStderr("is running at");
    // Just a taken port is worth another try; after another failure started_ keeps the reason.
    if (started_ || process_->Stderr().find("address already in use") == std::string::npos) break;
  }
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
  // Skipped after a failed start, where it would use up the whole timeout.
  if (started_) channel->WaitForConnected(std::chrono::system_clock::now() + kEventTimeout);
  stub_ = ::remote::Loader::NewStub(channel);
}

std::unique_ptr<grpc::ClientContext> StoreContext(
    const std::map<std::string, std::string>& metadata, int deadline_seconds) {
  auto context = std::make_unique<grpc::ClientContext>();
  for (const auto& [key, value] : metadata) context->AddMetadata(key, value);
  // The deadline is a point in time counted from here, not from the start of the call, so a
  // context should be made just before its use.
  context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(deadline_seconds));
  return context;
}

grpc::Status ListSuites(LoaderServer& server, const std::map<std::string, std::string>& metadata,
                        ::remote::TestSuites* out) {
  auto context = StoreContext(metadata);
  return server.stub().ListTestSuite(context.get(), ::server::Empty(), out);
}

}  // namespace vtr::testing_support
