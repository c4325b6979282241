// Drives the built vtr-store-git binary as a process.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "support/process.h"
#include "version/version.h"

namespace vtr {
namespace {

using testing_support::ChildProcess;
using testing_support::FreePort;
using testing_support::TempDir;

// Starts the server executable as a child process and checks it from outside, through its output,
// its exit status, the files it leaves and its gRPC replies. A test that needs a running server
// first waits for the banner on stderr, then connects or sends a signal, and reads the exit status
// with Wait. Tests of failed starts skip the banner and expect status 1 with an error on stderr.
// TCP ports come from FreePort, apart from fixed ones in cases that don't listen on them.
std::string ServerBinary() { return testing_support::BinaryDir() + "/vtr-store-git"; }

// The result of the wait is dropped, so the channel comes back even if it never connected. Callers
// find out from its state or from their first call.
std::shared_ptr<grpc::Channel> Connect(const std::string& target) {
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  channel->WaitForConnected(std::chrono::system_clock::now() + testing_support::kEventTimeout);
  return channel;
}

TEST(Server, ServesTcpUntilSignalledThenExitsZero) {
  // Each signal ends the process, so every round needs a server and port of its own.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int port = FreePort();
    ChildProcess server({ServerBinary(), "--port", std::to_string(port), "ignored-positional"});
    // Without --host nothing stands before the colon, as in ":8080" for port 8080.
    std::string banner = "vtr-store-git@" + version::BuildVersion() +
                         " is running at :" + std::to_string(port) + "\n";
    ASSERT_TRUE(server.WaitForStderr(banner)) << server.Stderr();

    auto stub = ::remote::Loader::NewStub(Connect("127.0.0.1:" + std::to_string(port)));
    grpc::ClientContext context;
    ::server::PProfRequest request;
    ::server::PProfData reply;
    grpc::Status status = stub->PProf(&context, request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(reply.data(), "");

    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0) << "signal " << sig;
    EXPECT_NE(server.Stderr().find("Stopping the server...\n"), std::string::npos);
  }
}

// --host keeps the server to one address: 127.0.0.2 is loopback too, but
// another address than 127.0.0.1, so a connection there is refused.
TEST(Server, HostFlagBindsOneAddressOnly) {
  int port = FreePort();
  ChildProcess server({ServerBinary(), "--host", "127.0.0.2", "--port", std::to_string(port)});
  ASSERT_TRUE(server.WaitForStderr("is running at 127.0.0.2:" + std::to_string(port) + "\n"))
      << server.Stderr();
  auto bound = Connect("127.0.0.2:" + std::to_string(port));
  // Connect doesn't report a timeout, so this is the check that the connection was made; false
  // reads the state without starting an attempt.
  EXPECT_EQ(bound->GetState(false), GRPC_CHANNEL_READY);
  auto other =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  // A refused channel keeps retrying until the deadline, so this passing check takes the full
  // second.
  EXPECT_FALSE(other->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(1)));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);

  // The .invalid domain is reserved and never resolves, so start-up ends at the lookup. The text
  // compared stops at "lookup " because what follows depends on the resolver.
  ChildProcess unknown({ServerBinary(), "--host", "no-such-host.invalid", "--port", "7074"});
  EXPECT_EQ(unknown.Wait(), 1);
  EXPECT_NE(unknown.Stderr().find("Error: listen tcp no-such-host.invalid:7074: lookup "),
            std::string::npos)
      << unknown.Stderr();
}

TEST(Server, SecondSignalHasNoFurtherEffect) {
  int port = FreePort();
  ChildProcess server({ServerBinary(), "-p", std::to_string(port)});
  ASSERT_TRUE(server.WaitForStderr("is running at"));
  server.Signal(SIGTERM);
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(), 0);
  std::string err = server.Stderr();
  // The first and last positions differ if the message was logged twice.
  EXPECT_EQ(err.find("Stopping the server..."), err.rfind("Stopping the server..."));
}

TEST(Server, UnixSocketIsRemovedOnStopAndAStaleOneFailsStartUp) {
  TempDir dir;
  std::string socket = dir.path() + "/store.sock";
  {
    ChildProcess server({ServerBinary(), "--socket=" + socket, "--port", "1"});
    // With --socket the banner names the path, and the port given beside it doesn't appear.
    ASSERT_TRUE(server.WaitForStderr("is running at " + socket + "\n")) << server.Stderr();
    auto stub = ::remote::Loader::NewStub(Connect("unix:" + socket));
    grpc::ClientContext context;
    ::server::Empty request;
    ::remote::TestSuites reply;
    grpc::Status status = stub->ListTestSuite(&context, request, &reply);
    // The call may fail for reasons of its own; any status but UNAVAILABLE shows that a server
    // answered over the socket.
    EXPECT_NE(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));

  // A socket file left by a killed process makes the next start fail.
  testing_support::WriteFile(socket, "");
  // An ordinary file is enough here, since bind refuses any path that already exists.
  ChildProcess second({ServerBinary(), "--socket", socket});
  EXPECT_EQ(second.Wait(), 1);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(
      second.Stderr().rfind("Error: listen unix " + socket + ": bind: address already in use\n", 0),
      0u)
      << second.Stderr();
  EXPECT_NE(second.Stderr().find("Usage:"), std::string::npos);
  // The failed start must leave the file alone: it could belong to a server still running.
  EXPECT_TRUE(std::filesystem::exists(socket));

  ChildProcess missing_dir({ServerBinary(), "--socket", dir.path() + "/no/such/dir.sock"});
  EXPECT_EQ(missing_dir.Wait(), 1);
  EXPECT_NE(missing_dir.Stderr().find("no such file or directory"), std::string::npos);
}

TEST(Server, PortInUseFailsStartUp) {
  int port = FreePort();
  ChildProcess first({ServerBinary(), "-p", std::to_string(port)});
  // The first server must hold the port before the second starts, or either one could win it.
  ASSERT_TRUE(first.WaitForStderr("is running at"));
  ChildProcess second({ServerBinary(), "-p", std::to_string(port)});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(
      second.Stderr().rfind(
          "Error: listen tcp :" + std::to_string(port) + ": bind: address already in use\n", 0),
      0u)
      << second.Stderr();
}

TEST(Server, HelpAndBadFlags) {
  ChildProcess help({ServerBinary(), "--help"});
  // Requested help goes to stdout with status 0, while a bad flag is reported on stderr with
  // status 1.
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Stdout().find("Usage:\n  vtr-store-git [flags]"), std::string::npos);
  EXPECT_NE(help.Stdout().find("--socket string"), std::string::npos);

  ChildProcess bad({ServerBinary(), "--nope"});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_EQ(bad.Stderr().rfind("Error: unknown flag: --nope\n", 0), 0u);
}

TEST(Server, UnknownServiceAndUndecodableRequest) {
  int port = FreePort();
  ChildProcess server({ServerBinary(), "-p", std::to_string(port)});
  ASSERT_TRUE(server.WaitForStderr("is running at"));
  auto channel = Connect("127.0.0.1:" + std::to_string(port));

  auto secrets = ::remote::SecretService::NewStub(channel);
  grpc::ClientContext context;
  ::server::Empty request;
  ::server::Secrets reply;
  grpc::Status status = secrets->GetSecrets(&context, request, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);

  // Bytes that are not a PProfRequest: field 1 announced with a length past
  // the end. The implementation would log "pprof"; it must not run.
  grpc::GenericStub generic(channel);
  grpc::ClientContext raw_context;
  // 0x0a is field 1 with wire type 2 (1 * 8 + 2), and 0x7f promises 127 bytes, but only one
  // follows.
  const char garbage[] = {0x0a, 0x7f, 0x01};
  grpc::Slice slice(garbage, sizeof garbage);
  grpc::ByteBuffer payload(&slice, 1);
  grpc::ByteBuffer response;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  grpc::Status raw_status;
  // The generic stub sends the bytes as they are; a typed stub could send only what a message
  // serializes to.
  generic.UnaryCall(&raw_context, "/remote.Loader/PProf", grpc::StubOptions(), &payload, &response,
                    [&](grpc::Status s) {
                      // The callback runs on a gRPC thread, so the status and the flag are set
                      // under the mutex the waiting test holds when it reads the flag.
                      std::lock_guard<std::mutex> lock(mutex);
                      raw_status = s;
                      done = true;
                      done_cv.notify_all();
                    });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers a callback that finished before the wait began, as well as spurious
  // wakeups.
  ASSERT_TRUE(done_cv.wait_for(lock, testing_support::kEventTimeout, [&] { return done; }));
  EXPECT_FALSE(raw_status.ok());
  // UNIMPLEMENTED would mean the method wasn't found, and the decoding never tried.
  EXPECT_NE(raw_status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(server.Stderr().find("pprof"), std::string::npos);
}

}  // namespace
}  // namespace vtr
