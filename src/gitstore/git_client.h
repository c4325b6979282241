// The git store service: the Loader implementation that keeps a store's
// suites in a git repository. One instance serves every call of the process;
// it holds its progress writer and what it knows of the working copies it
// served: their locks, and an index of each one's suites (suite_index.h),
// so that a call costs what changed since the last one. Everything else is
// made per call from the call's store descriptor. Reads of an unchanged
// store run in parallel, other calls for one store one after another, calls
// for different stores in parallel.
//
// ListTestSuite answers with the suites' cached listing as it is, and the
// calls that carry a suite or a case (create and update of either) are
// measured before they are decoded: these are raw callback methods, whose
// work runs on a bounded pool of threads (work_pool.h), each change within
// the memory budget (memory_budget.h) and the limits of request_limits.h.
// The other methods are synchronous.
#ifndef VTR_GITSTORE_GIT_CLIENT_H_
#define VTR_GITSTORE_GIT_CLIENT_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "base/error.h"
#include "git/command.h"
#include "git/http_refs.h"
#include "git/program.h"
#include "gitstore/copy_registry.h"
#include "gitstore/memory_budget.h"
#include "gitstore/work_pool.h"
#include "remote/unimplemented_loader.h"
#include "testing/writer.h"

namespace vtr::gitstore {

struct GitOptions;

class IndexedStore;

using LoaderBase = ::remote::Loader::WithRawCallbackMethod_ListTestSuite<
    ::remote::Loader::WithRawCallbackMethod_CreateTestSuite<
        ::remote::Loader::WithRawCallbackMethod_UpdateTestSuite<
            ::remote::Loader::WithRawCallbackMethod_CreateTestCase<
                ::remote::Loader::WithRawCallbackMethod_UpdateTestCase<
                    remote::UnimplementedLoaderServer>>>>>;

class GitClient : public LoaderBase {
 public:
  // `writer` receives the progress of clone, fetch and push; it outlives the
  // service. The suite indexes of all stores together are kept below
  // `index_limit` bytes by dropping those of the stores used least
  // recently (the environment variable VTR_INDEX_MEMORY_MB sets it; 1024
  // MiB by default).
  // Changes spend at most `memory_budget` bytes at once (0: no limit) on
  // decoding, writing and indexing (the environment variable VTR_MEMORY_MB
  // sets it; see extension::MemoryBudgetFromEnvironment).
  explicit GitClient(std::ostream& writer, size_t memory_budget = 0);
  // Git commands go to `program`, which outlives the service.
  GitClient(std::ostream& writer, size_t index_limit, git::Program& program,
            size_t memory_budget = 0);
  // Waits for listings still at work.
  ~GitClient() override;

  GitClient(const GitClient&) = delete;
  GitClient& operator=(const GitClient&) = delete;

  grpc::ServerUnaryReactor* ListTestSuite(grpc::CallbackServerContext* context,
                                          const grpc::ByteBuffer* request,
                                          grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* CreateTestSuite(grpc::CallbackServerContext* context,
                                            const grpc::ByteBuffer* request,
                                            grpc::ByteBuffer* reply) override;
  grpc::Status GetTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                            ::remote::TestSuite*) override;
  grpc::ServerUnaryReactor* UpdateTestSuite(grpc::CallbackServerContext* context,
                                            const grpc::ByteBuffer* request,
                                            grpc::ByteBuffer* reply) override;
  grpc::Status DeleteTestSuite(grpc::ServerContext*, const ::remote::TestSuite*,
                               ::server::Empty*) override;
  grpc::Status ListTestCases(grpc::ServerContext*, const ::remote::TestSuite*,
                             ::server::TestCases*) override;
  grpc::ServerUnaryReactor* CreateTestCase(grpc::CallbackServerContext* context,
                                           const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* reply) override;
  grpc::Status GetTestCase(grpc::ServerContext*, const ::server::TestCase*,
                           ::server::TestCase*) override;
  grpc::ServerUnaryReactor* UpdateTestCase(grpc::CallbackServerContext* context,
                                           const grpc::ByteBuffer* request,
                                           grpc::ByteBuffer* reply) override;
  grpc::Status DeleteTestCase(grpc::ServerContext*, const ::server::TestCase*,
                              ::server::Empty*) override;
  grpc::Status Verify(grpc::ServerContext*, const ::server::Empty*,
                      ::server::ExtensionStatus*) override;
  grpc::Status PProf(grpc::ServerContext* context, const ::server::PProfRequest* request,
                     ::server::PProfData* reply) override;

  // The listing's reply (a serialised remote.TestSuites), shared.
  using Listing = std::shared_ptr<const std::string>;
  Status ListSuites(grpc::ServerContextBase* context, Listing* out);

  // A reply holding `listing` without copying it.
  static grpc::ByteBuffer ListingReply(const Listing& listing);

 private:
  // Runs `answer` on the pool for a raw call whose request is a `Request`:
  // measured against the limits, within the budget, then decoded (the
  // encoded request is let go at once) and answered with a `Reply`.
  template <typename Request, typename Reply>
  grpc::ServerUnaryReactor* Serve(grpc::CallbackServerContext* context,
                                  const grpc::ByteBuffer* request, grpc::ByteBuffer* reply,
                                  grpc::Status (GitClient::*answer)(grpc::ServerContextBase*,
                                                                    Request*, Reply*));
  // Runs `work` on the pool, counted among the calls at work.
  void Dispatch(std::function<void()> work);

  grpc::Status AnswerCreateTestSuite(grpc::ServerContextBase*, ::remote::TestSuite*,
                                     ::server::Empty*);
  grpc::Status AnswerUpdateTestSuite(grpc::ServerContextBase*, ::remote::TestSuite*,
                                     ::remote::TestSuite*);
  grpc::Status AnswerCreateTestCase(grpc::ServerContextBase*, ::server::TestCase*,
                                    ::server::Empty*);
  grpc::Status AnswerUpdateTestCase(grpc::ServerContextBase*, ::server::TestCase*,
                                    ::server::TestCase*);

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
  MemoryBudget budget_;
  // Branch tips of http(s) stores, over connections kept for the service.
  git::HttpRefs http_refs_;

  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  int workers_ = 0;
  // Last: its threads are joined before the members they use go.
  WorkPool pool_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_GIT_CLIENT_H_
