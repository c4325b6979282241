/*
 * Runs an in-process gRPC server whose handlers obey the request: it states the delay, the failure
 * code and the number of replies. Echo and Admin handlers share one atomic call counter, while
 * calls that match no registered method go to a generic callback service that returns raw bytes.
 * The constructor registers everything and starts listening, and the destructor shuts down before
 * the services are freed. Helpers at the end make a certificate and a descriptor set for clients
 * of this server.
 */
#include "grpcserver/test_server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "grpcserver/reflection_service.h"
#include "support/process.h"
#include "vtrtest/echo.grpc.pb.h"

namespace vtr::testing_support {
namespace {

namespace pb = google::protobuf;

// Copies the client's "x-" metadata into the reply so that a test can see what arrived; other keys
// are skipped. For a repeated key the last value wins. Keys and values are length-delimited and
// not null-terminated, hence the explicit sizes.
void CopyMetadata(const grpc::ServerContext& context, vtrtest::EchoReply* reply) {
  for (const auto& [key, value] : context.client_metadata()) {
    std::string name(key.data(), key.size());
    if (name.starts_with("x-"))
      (*reply->mutable_metadata())[name] = std::string(value.data(), value.size());
  }
}

// Waits the delay the request asks for (less when the call is cancelled
// meanwhile), then fails if asked to.
grpc::Status Prepare(const grpc::ServerContext& context, const vtrtest::EchoRequest& request) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.delay_ms());
  // Sleeping in 5 ms steps lets a cancelled call, including one cut off by server shutdown, free
  // its thread soon. A 12 ms delay may therefore end at about 15 ms.
  while (std::chrono::steady_clock::now() < until && !context.IsCancelled()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The code is used as the gRPC status number, so 5 yields NOT_FOUND; 0 is OK and means no
  // failure.
  if (request.fail_code() != 0) {
    return grpc::Status(static_cast<grpc::StatusCode>(request.fail_code()), "asked to fail");
  }
  return grpc::Status::OK;
}

void Fill(const vtrtest::EchoRequest& request, int index, vtrtest::EchoReply* reply) {
  reply->set_message(request.message());
  reply->set_index(index);
  reply->set_big(request.big());
  reply->set_mood(request.mood());
  *reply->mutable_tags() = request.tags();
  // Guarded because mutable_sent_at() would mark the field as present even when the request left
  // it out.
  if (request.has_sent_at()) *reply->mutable_sent_at() = request.sent_at();
}

class EchoService : public vtrtest::Echo::Service {
 public:
  explicit EchoService(std::atomic<int>* calls) : calls_(calls) {}

  grpc::Status Unary(grpc::ServerContext* context, const vtrtest::EchoRequest* request,
                     vtrtest::EchoReply* reply) override {
    // Counted on entry, once per call and not per message, so calls that are asked to fail count
    // too. The counter is atomic because handlers run on several threads.
    ++*calls_;
    grpc::Status status = Prepare(*context, *request);
    if (!status.ok()) return status;
    Fill(*request, 0, reply);
    CopyMetadata(*context, reply);
    // Initial metadata has to be added before it is sent, which for a unary call is after the
    // handler returns. A failed call has left already and lacks this header.
    context->AddInitialMetadata("x-served-by", "echo");
    return grpc::Status::OK;
  }

  grpc::Status Collect(grpc::ServerContext* context,
                       grpc::ServerReader<vtrtest::EchoRequest>* reader,
                       vtrtest::EchoReply* reply) override {
    ++*calls_;
    vtrtest::EchoRequest request;
    int count = 0;
    std::string joined;
    while (reader->Read(&request)) {
      // Delay and failure apply to each message in turn; the first failing one ends the call
      // without reading the rest.
      grpc::Status status = Prepare(*context, request);
      if (!status.ok()) return status;
      // Testing the count and not the joined text keeps the comma after an empty first message: ""
      // and "b" give ",b" with index 2.
      if (count++ > 0) joined += ",";
      joined += request.message();
    }
    reply->set_message(joined);
    reply->set_index(count);
    CopyMetadata(*context, reply);
    return grpc::Status::OK;
  }

  grpc::Status Expand(grpc::ServerContext* context, const vtrtest::EchoRequest* request,
                      grpc::ServerWriter<vtrtest::EchoReply>* writer) override {
    ++*calls_;
    grpc::Status status = Prepare(*context, *request);
    if (!status.ok()) return status;
    // The delay was spent once, before the first reply. A count of zero or less sends nothing and
    // still ends with OK.
    for (int i = 0; i < request->count(); ++i) {
      vtrtest::EchoReply reply;
      Fill(*request, i, &reply);
      CopyMetadata(*context, &reply);
      if (!writer->Write(reply)) break;
    }
    return grpc::Status::OK;
  }

  grpc::Status Chat(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<vtrtest::EchoReply, vtrtest::EchoRequest>* stream) override {
    ++*calls_;
    vtrtest::EchoRequest request;
    int index = 0;
    while (stream->Read(&request)) {
      grpc::Status status = Prepare(*context, request);
      if (!status.ok()) return status;
      vtrtest::EchoReply reply;
      Fill(request, index++, &reply);
      CopyMetadata(*context, &reply);
      // One reply per request, in order, before the next read; a failed write means the stream is
      // gone, so the loop ends.
      if (!stream->Write(reply)) break;
    }
    return grpc::Status::OK;
  }

 private:
  std::atomic<int>* calls_;
};

class AdminService : public vtrtest::Admin::Service {
 public:
  explicit AdminService(std::atomic<int>* calls) : calls_(calls) {}
  grpc::Status Ping(grpc::ServerContext*, const vtrtest::EchoRequest* request,
                    vtrtest::EchoReply* reply) override {
    ++*calls_;
    reply->set_message("pong:" + request->message());
    return grpc::Status::OK;
  }

 private:
  std::atomic<int>* calls_;
};

// Echoes every message of a vtrtest.Gateway call back as it came.
class ByteEcho : public grpc::CallbackGenericService {
 public:
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    // Other unknown methods go to the base class, which answers UNIMPLEMENTED. Calls handled here
    // do not touch the call counter.
    if (!ctx->method().starts_with("/vtrtest.Gateway/")) {
      return grpc::CallbackGenericService::CreateReactor(ctx);
    }
    // Read and write alternate, each started from the other's completion, so the single buffer
    // never serves two operations at once. Starting a second read before OnWriteDone would break
    // that.
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      Reactor() { StartRead(&buffer_); }
      void OnReadDone(bool ok) override {
        // A failed read means that no further message will come, normally because the client
        // finished sending, so the echo ends with OK.
        if (!ok) return Finish(grpc::Status::OK);
        StartWrite(&buffer_);
      }
      void OnWriteDone(bool ok) override {
        if (!ok) return Finish(grpc::Status(grpc::StatusCode::UNKNOWN, "write failed"));
        StartRead(&buffer_);
      }
      // OnDone is the last callback of a call, so the object created by CreateReactor can delete
      // itself here and nowhere earlier.
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer buffer_;
    };
    return new Reactor();
  }
};

}  // namespace

struct GRPCTestServer::Services {
  // Declared before the services that hold its address, so it is constructed first and destroyed
  // last.
  std::atomic<int> calls{0};
  EchoService echo{&calls};
  AdminService admin{&calls};
  ByteEcho gateway;
  std::unique_ptr<grpc::Service> reflection_v1;
  std::unique_ptr<grpc::Service> reflection_v1alpha;
};

GRPCTestServer::GRPCTestServer(GRPCTestServerOptions options)
    : services_(std::make_unique<Services>()) {
  // The list is completed before either reflection service is made, so both versions report the
  // same names, including each other when enabled.
  std::vector<std::string> names{"vtrtest.Echo", "vtrtest.Admin"};
  if (options.reflection_v1) names.push_back("grpc.reflection.v1.ServerReflection");
  if (options.reflection_v1alpha) names.push_back("grpc.reflection.v1alpha.ServerReflection");

  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (!options.tls_cert_pem.empty()) {
    grpc::SslServerCredentialsOptions tls;
    // The pair takes the private key first, then the certificate.
    tls.pem_key_cert_pairs.push_back({options.tls_key_pem, options.tls_cert_pem});
    credentials = grpc::SslServerCredentials(tls);
  }
  // BuildAndStart writes the bound port through the pointer; it differs from the requested one
  // when that is 0, and stays 0 if binding fails.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port), credentials, &port_);
  // The builder takes raw pointers and no ownership, so the services must outlive the server.
  // Member order in the class ensures it: server_ is declared after services_ and thus destroyed
  // first.
  builder.RegisterService(&services_->echo);
  builder.RegisterService(&services_->admin);
  if (options.reflection_v1) {
    services_->reflection_v1 = NewReflectionV1(names);
    builder.RegisterService(services_->reflection_v1.get());
  }
  if (options.reflection_v1alpha) {
    services_->reflection_v1alpha = NewReflectionV1Alpha(names);
    builder.RegisterService(services_->reflection_v1alpha.get());
  }
  builder.RegisterCallbackGenericService(&services_->gateway);
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("the test gRPC server did not start");
}

GRPCTestServer::~GRPCTestServer() {
  // Running calls get two seconds to finish and are then cancelled. Wait returns once the shutdown
  // is complete.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

std::string GRPCTestServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

int GRPCTestServer::calls() const { return services_->calls.load(); }

TestCertificate MakeTestCertificate(const std::string& dir) {
  TestCertificate cert;
  cert.cert_file = dir + "/server.crt";
  cert.key_file = dir + "/server.key";
  std::string out, err;
  // Needs the openssl program and an existing directory. The key is written unencrypted (-nodes),
  // so it can be loaded without a passphrase, and clients match the host they dial against the
  // subjectAltName entries.
  int status = RunCommand(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,DNS:vtr.test,IP:127.0.0.1",
       "-keyout", cert.key_file, "-out", cert.cert_file},
      &out, &err);
  if (status != 0) throw std::runtime_error("openssl failed: " + err);
  cert.cert_pem = ReadFile(cert.cert_file);
  cert.key_pem = ReadFile(cert.key_file);
  return cert;
}

std::string EchoProtoDir() { return std::string(VTR_SOURCE_DIR) + "/tests/grpcserver/proto"; }

std::string EchoDescriptorSet() {
  // Starts from the descriptor compiled into the program, so no .proto file is read.
  const pb::FileDescriptor* root = vtrtest::EchoRequest::descriptor()->file();
  std::vector<const pb::FileDescriptor*> order{root};
  // Walks the imports breadth first while the list grows, hence an index: push_back may invalidate
  // iterators. The check for known files adds a file imported twice only once. The root stays
  // first here and so ends up last in the set.
  for (size_t i = 0; i < order.size(); ++i) {
    for (int d = 0; d < order[i]->dependency_count(); ++d) {
      bool seen = false;
      for (const auto* f : order) seen = seen || f == order[i]->dependency(d);
      if (!seen) order.push_back(order[i]->dependency(d));
    }
  }
  pb::FileDescriptorSet set;
  // Dependencies first, as descriptor sets usually list them.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->CopyTo(set.add_file());
  return set.SerializeAsString();
}

}  // namespace vtr::testing_support
