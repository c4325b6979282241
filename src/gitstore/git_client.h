// The git store service: the Loader implementation that keeps a store's
// suites in a git repository. One instance serves every call of the process;
// it holds its progress writer and what it knows of the working copies it
// served: their locks, and an index of each one's suites (suite_index.h),
// so that a call costs what changed since the last one. Everything else is
// made per call from the call's store descriptor. Reads of an unchanged
// store run in parallel, other calls for one store one after another, calls
// for different stores in parallel.
//
// ListTestSuite answers with the suites' cached wire forms as they are, so
// it is a raw callback method (its work runs on a thread of its own); the
// other methods are synchronous.
#ifndef VTR_GITSTORE_GIT_CLIENT_H_
#define VTR_GITSTORE_GIT_CLIENT_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "git/command.h"
#include "git/program.h"
#include "gitstore/copy_registry.h"
#include "remote/unimplemented_loader.h"
#include "testing/writer.h"
#include "util/error.h"

namespace vtr::gitstore {

struct GitOptions;

class IndexedStore;

using LoaderBase =
    ::remote::Loader::WithRawCallbackMethod_ListTestSuite<remote::UnimplementedLoaderServer>;

class GitClient : public LoaderBase {
 public:
  // `writer` receives the progress of clone, fetch and push; it outlives the
  // service. The suite indexes of all stores together are kept below
  // `index_limit` bytes by dropping those of the stores used least
  // recently (the environment variable VTR_INDEX_MEMORY_MB sets it; 1024
  // MiB by default).
  explicit GitClient(std::ostream& writer);
  // Git commands go to `program`, which outlives the service.
  GitClient(std::ostream& writer, size_t index_limit, git::Program& program = git::SystemGit());
  // Waits for listings still at work.
  ~GitClient() override;

  GitClient(const GitClient&) = delete;
  GitClient& operator=(const GitClient&) = delete;

  grpc::ServerUnaryReactor* ListTestSuite(grpc::CallbackServerContext* context,
                                          const grpc::ByteBuffer* request,
                                          grpc::ByteBuffer* reply) override;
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

  // The listed suites' wire forms (serialised remote.TestSuite), in order.
  using Listing = std::vector<std::shared_ptr<const std::string>>;
  Status ListSuites(grpc::ServerContextBase* context, Listing* out);

  // The serialised remote.TestSuites holding `listing`, without copying it.
  static grpc::ByteBuffer ListingReply(const Listing& listing);

 private:
  using ReadOperation = std::function<Status(IndexedStore&)>;
  using Change = std::function<Status(suite::Writer&)>;

  // Brings the call's working copy up to date and runs `read` on its store.
  Status Read(grpc::ServerContextBase* context, const ReadOperation& read);

  // The same for a change, then commits and pushes it; a push refused
  // because the remote moved meanwhile is retried on the new remote tip.
  Status Write(grpc::ServerContextBase* context, const Change& change);

  Status GetSuite(grpc::ServerContextBase* context, const std::string& name,
                  ::remote::TestSuite* out);

  std::ostream& writer_;
  git::ProgressWriter progress_{writer_};
  CopyRegistry copies_;
  const size_t index_limit_;
  git::Program& program_;

  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  int workers_ = 0;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_GIT_CLIENT_H_
