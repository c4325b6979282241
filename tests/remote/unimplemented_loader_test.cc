/*
 * Starts an in-process gRPC server with the default loader service and calls it over a real
 * loopback connection. A table pairs each method name with a closure that makes the call through
 * the stub, so one loop can check both the status code and the message built from the name.
 * Requests stay empty and replies are ignored, since the status is the result.
 */
#include "remote/unimplemented_loader.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vtr::remote {
namespace {

// Every method of a service that embeds the default and provides nothing
// answers UNIMPLEMENTED with its own message.
TEST(UnimplementedLoaderServer, EveryMethodAnswersItsMessage) {
  // Declared before the server so that it is destroyed after it; the builder keeps a plain pointer
  // to the service.
  UnimplementedLoaderServer service;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free port. The chosen number is written to port by
  // BuildAndStart, so the channel can be created only after that.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  auto stub = ::remote::Loader::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

  ::server::Empty empty;
  ::remote::TestSuite suite;
  ::server::TestCase test_case;
  ::server::PProfRequest pprof;
  ::remote::TestSuites suites;
  ::remote::TestSuite suite_reply;
  ::server::Empty empty_reply;
  ::server::TestCases cases_reply;
  ::server::TestCase case_reply;
  ::server::ExtensionStatus status_reply;
  ::server::PProfData pprof_reply;
  using Call = std::function<grpc::Status(grpc::ClientContext*)>;
  struct Case {
    const char* method;
    Call call;
  } cases[] = {
      {"ListTestSuite", [&](auto* c) { return stub->ListTestSuite(c, empty, &suites); }},
      {"CreateTestSuite", [&](auto* c) { return stub->CreateTestSuite(c, suite, &empty_reply); }},
      {"GetTestSuite", [&](auto* c) { return stub->GetTestSuite(c, suite, &suite_reply); }},
      {"UpdateTestSuite", [&](auto* c) { return stub->UpdateTestSuite(c, suite, &suite_reply); }},
      {"DeleteTestSuite", [&](auto* c) { return stub->DeleteTestSuite(c, suite, &empty_reply); }},
      {"ListTestCases", [&](auto* c) { return stub->ListTestCases(c, suite, &cases_reply); }},
      {"CreateTestCase", [&](auto* c) { return stub->CreateTestCase(c, test_case, &empty_reply); }},
      {"GetTestCase", [&](auto* c) { return stub->GetTestCase(c, test_case, &case_reply); }},
      {"UpdateTestCase", [&](auto* c) { return stub->UpdateTestCase(c, test_case, &case_reply); }},
      {"DeleteTestCase", [&](auto* c) { return stub->DeleteTestCase(c, test_case, &empty_reply); }},
      {"Verify", [&](auto* c) { return stub->Verify(c, empty, &status_reply); }},
      {"PProf", [&](auto* c) { return stub->PProf(c, pprof, &pprof_reply); }},
  };
  for (const auto& c : cases) {
    // A ClientContext serves a single call and may not be reused, hence a new one for each row.
    grpc::ClientContext context;
    grpc::Status status = c.call(&context);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.method;
    EXPECT_EQ(status.error_message(), std::string("method ") + c.method + " not implemented");
  }
  server->Shutdown();
}

}  // namespace
}  // namespace vtr::remote
