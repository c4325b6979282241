// The default Loader implementation: every method answers gRPC status
// UNIMPLEMENTED with "method NAME not implemented". The generated base class
// answers UNIMPLEMENTED with an empty message, so implementations derive from
// this class instead and override what they provide.
#ifndef VTR_REMOTE_UNIMPLEMENTED_LOADER_H_
#define VTR_REMOTE_UNIMPLEMENTED_LOADER_H_

#include "pkg/testing/remote/loader.grpc.pb.h"

namespace vtr::remote {

class UnimplementedLoaderServer : public ::remote::Loader::Service {
 public:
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
  grpc::Status PProf(grpc::ServerContext*, const ::server::PProfRequest*,
                     ::server::PProfData*) override;
};

}  // namespace vtr::remote

#endif  // VTR_REMOTE_UNIMPLEMENTED_LOADER_H_
