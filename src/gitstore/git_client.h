// The git store service: the Loader implementation that keeps a store's
// suites in a git repository. One instance serves every call of the process;
// it holds its progress writer and what it knows of the working copies it
// served (their locks among it). Everything else is made per call from the
// call's store descriptor; calls for one store are serialised, calls for
// different stores run in parallel.
#ifndef VTR_GITSTORE_GIT_CLIENT_H_
#define VTR_GITSTORE_GIT_CLIENT_H_

#include <functional>
#include <memory>
#include <ostream>

#include "git/command.h"
#include "gitstore/copy_registry.h"
#include "remote/unimplemented_loader.h"
#include "testing/writer.h"
#include "util/error.h"

namespace vtr::gitstore {

struct GitOptions;

class GitClient : public remote::UnimplementedLoaderServer {
 public:
  // `writer` receives the progress of clone, fetch and push; it outlives the
  // service.
  explicit GitClient(std::ostream& writer) : writer_(writer) {}

  GitClient(const GitClient&) = delete;
  GitClient& operator=(const GitClient&) = delete;

  grpc::Status ListTestSuite(grpc::ServerContext*, const ::server::Empty*,
                             ::remote::TestSuites*) override;
  grpc::Status CreateTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                               ::server::Empty*) override;
  grpc::Status GetTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                            ::remote::TestSuite*) override;
  grpc::Status UpdateTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                               ::remote::TestSuite*) override;
  grpc::Status DeleteTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                               ::server::Empty*) override;
  grpc::Status ListTestCases(grpc::ServerContext*, const ::remote::TestSuite*,
                             ::server::TestCases*) override;
  grpc::Status CreateTestCase(grpc::ServerContext*, const ::server::TestCase*,
                              ::server::Empty*) override;
  grpc::Status GetTestCase(grpc::ServerContext*, const ::server::TestCase*,
                           ::server::TestCase*) override;
  grpc::Status UpdateTestCase(grpc::ServerContext*, const ::server::TestCase*,
                              ::server::TestCase*) override;
  grpc::Status DeleteTestCase(grpc::ServerContext*, const ::server::TestCase*,
                              ::server::Empty*) override;
  grpc::Status Verify(grpc::ServerContext*, const ::server::Empty*,
                      ::server::ExtensionStatus*) override;
  grpc::Status PProf(grpc::ServerContext* context, const ::server::PProfRequest* request,
                     ::server::PProfData* reply) override;

 private:
  using ReadOperation = std::function<Status(suite::Writer&)>;
  using Change = std::function<Status(suite::Writer&)>;

  // Brings the call's working copy up to date and runs `read` on its store.
  Status Read(grpc::ServerContext* context, const ReadOperation& read);

  // The same for a change, then commits and pushes it; a push refused
  // because the remote moved meanwhile is retried on the new remote tip.
  Status Write(grpc::ServerContext* context, const Change& change);

  Status GetSuite(grpc::ServerContext* context, const std::string& name, ::remote::TestSuite* out);
  Status ListSuites(grpc::ServerContext* context, ::remote::TestSuites* out);

  std::ostream& writer_;
  git::ProgressWriter progress_{writer_};
  CopyRegistry copies_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_GIT_CLIENT_H_
