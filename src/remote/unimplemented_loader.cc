/*
 * Answers each Loader call with a failure status that one shared helper builds from the handler's
 * name. No handler reads its context or request or writes its response, so null pointers do no
 * harm here and an output message keeps whatever the caller put in it. The handlers hold no state
 * and can run on several threads at once.
 */
#include "remote/unimplemented_loader.h"

namespace vtr::remote {
namespace {

// The method name is passed by hand and nothing ties it to the handler, so renaming or copying a
// handler means changing its literal too. "Verify" gives "method Verify not implemented".
grpc::Status NotImplemented(const char* method) {
  // Starting from a std::string makes each + append text; two plain character pointers could not
  // be added.
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      std::string("method ") + method + " not implemented");
}

}  // namespace

// The list stays unfilled, so a caller must look at the status to tell this answer from a loader
// that has no suites.
grpc::Status UnimplementedLoaderServer::ListTestSuite(grpc::ServerContext*, const ::server::Empty*,
                                                      ::remote::TestSuites*) {
  return NotImplemented("ListTestSuite");
}
grpc::Status UnimplementedLoaderServer::CreateTestSuite(grpc::ServerContext*,
                                                        const ::remote::TestSuite*,
                                                        ::server::Empty*) {
  return NotImplemented("CreateTestSuite");
}
grpc::Status UnimplementedLoaderServer::GetTestSuite(grpc::ServerContext*,
                                                     const ::remote::TestSuite*,
                                                     ::remote::TestSuite*) {
  return NotImplemented("GetTestSuite");
}
grpc::Status UnimplementedLoaderServer::UpdateTestSuite(grpc::ServerContext*,
                                                        const ::remote::TestSuite*,
                                                        ::remote::TestSuite*) {
  return NotImplemented("UpdateTestSuite");
}
grpc::Status UnimplementedLoaderServer::DeleteTestSuite(grpc::ServerContext*,
                                                        const ::remote::TestSuite*,
                                                        ::server::Empty*) {
  return NotImplemented("DeleteTestSuite");
}
grpc::Status UnimplementedLoaderServer::ListTestCases(grpc::ServerContext*,
                                                      const ::remote::TestSuite*,
                                                      ::server::TestCases*) {
  return NotImplemented("ListTestCases");
}
grpc::Status UnimplementedLoaderServer::CreateTestCase(grpc::ServerContext*,
                                                       const ::server::TestCase*,
                                                       ::server::Empty*) {
  return NotImplemented("CreateTestCase");
}
grpc::Status UnimplementedLoaderServer::GetTestCase(grpc::ServerContext*, const ::server::TestCase*,
                                                    ::server::TestCase*) {
  return NotImplemented("GetTestCase");
}
grpc::Status UnimplementedLoaderServer::UpdateTestCase(grpc::ServerContext*,
                                                       const ::server::TestCase*,
                                                       ::server::TestCase*) {
  return NotImplemented("UpdateTestCase");
}
grpc::Status UnimplementedLoaderServer::DeleteTestCase(grpc::ServerContext*,
                                                       const ::server::TestCase*,
                                                       ::server::Empty*) {
  return NotImplemented("DeleteTestCase");
}
// The failure travels in the gRPC status alone; the ExtensionStatus is not filled in, so its
// fields say nothing about the extension.
grpc::Status UnimplementedLoaderServer::Verify(grpc::ServerContext*, const ::server::Empty*,
                                               ::server::ExtensionStatus*) {
  return NotImplemented("Verify");
}
grpc::Status UnimplementedLoaderServer::PProf(grpc::ServerContext*, const ::server::PProfRequest*,
                                              ::server::PProfData*) {
  return NotImplemented("PProf");
}

}  // namespace vtr::remote
