#include "gitstore/git_client.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "extension/extension.h"
#include "gitstore/options.h"
#include "gitstore/working_copy.h"
#include "remote/context.h"
#include "remote/converter.h"
#include "util/log.h"
#include "util/parallel.h"

namespace vtr::gitstore {
namespace {

// Pushes refused because the remote moved (another writer was first) are
// retried this many times, after a pause (see BackOff).
constexpr int kPushRetries = 10;

// At most this many threads convert one listing for the wire.
constexpr size_t kConvertThreads = 8;

grpc::Status ToGrpc(const Status& status) {
  if (status.ok()) return grpc::Status::OK;
  return grpc::Status(grpc::StatusCode::UNKNOWN, status.error().message());
}

// Every operation names what it works on; an empty name would match a
// file that decodes to nothing.
grpc::Status NameRequired() {
  return grpc::Status(grpc::StatusCode::UNKNOWN, "name is required");
}

Result<GitOptions> CallOptions(grpc::ServerContext* context, git::ProgressWriter* progress) {
  auto options = GetClient(remote::GetStoreFromContext(context), progress);
  if (options.ok() && context != nullptr) {
    options->transfer.cancelled = [context] { return context->IsCancelled(); };
  }
  return options;
}

}  // namespace

namespace {

// This call's turn on a working copy of this process.
class Turn {
 public:
  explicit Turn(CopyRecord& record) : record_(record) {}
  ~Turn() {
    if (held_) record_.mutex.Unlock();
  }
  bool Take(const std::function<bool()>& cancelled) { return held_ = record_.mutex.Lock(cancelled); }

 private:
  CopyRecord& record_;
  bool held_ = false;
};

// A random pause before trying again, its range doubling with each refusal
// from 20 ms up to half a second, so that writers racing for one branch
// fall out of step instead of colliding again.
void BackOff(int attempt) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pause(0, std::min(500, 20 << std::min(attempt, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

}  // namespace

Status GitClient::Read(grpc::ServerContext* context, const ReadOperation& read) {
  auto options = CallOptions(context, &progress_);
  if (!options.ok()) return options.error();
  CopyRecord& record = copies_.Get(options->cache);
  Turn turn(record);
  if (!turn.Take(options->transfer.cancelled)) return Error("context canceled");
  DirectoryLock lock;
  auto copy = WorkingCopy::Load(*options, record, &lock);
  if (!copy.ok()) return copy.error();
  auto loader = copy->NewLoader(*options);
  if (!loader.ok()) return loader.error();
  return read(**loader);
}

Status GitClient::Write(grpc::ServerContext* context, const Change& change) {
  auto options = CallOptions(context, &progress_);
  if (!options.ok()) return options.error();
  CopyRecord& record = copies_.Get(options->cache);
  Turn turn(record);
  if (!turn.Take(options->transfer.cancelled)) return Error("context canceled");
  DirectoryLock lock;
  for (int attempt = 0;; ++attempt) {
    auto copy = WorkingCopy::Load(*options, record, &lock);
    if (!copy.ok()) return copy.error();
    auto loader = copy->NewLoader(*options);
    if (!loader.ok()) return loader.error();
    copy->BeginChange();
    Status changed = change(**loader);
    if (!changed.ok()) {
      (void)copy->Discard();  // the change's own error is the one to report
      return changed;
    }
    // Settings are derived afresh for the push.
    auto push_options = CallOptions(context, &progress_);
    if (!push_options.ok()) {
      (void)copy->Discard();  // as above
      return push_options.error();
    }
    auto pushed = copy->Push(*push_options);
    if (!pushed.ok()) return pushed.error();
    if (*pushed == git::PushOutcome::kPushed) return Ok();
    if (attempt >= kPushRetries) {
      return Error(util::Sprintf(
          "failed to push to '%s', error: the remote branch kept moving (rejected %d times)",
          git::MaskUserInfo(options->url), attempt + 1));
    }
    BackOff(attempt);
  }
}

Status GitClient::ListSuites(grpc::ServerContext* context, ::remote::TestSuites* out) {
  return Read(context, [out](suite::Writer& loader) -> Status {
    auto suites = loader.ListTestSuite();
    if (!suites.ok()) return suites.error();
    // Converted in parallel, each suite dropped by the thread that converted it.
    for (size_t i = 0; i < suites->size(); ++i) out->add_data();
    util::ParallelFor(suites->size(), kConvertThreads, [&](size_t i) {
      suite::TestSuite suite = std::move((*suites)[i]);
      *out->mutable_data(static_cast<int>(i)) = remote::ConvertToGRPCTestSuite(suite);
    });
    return Ok();
  });
}

Status GitClient::GetSuite(grpc::ServerContext* context, const std::string& name,
                           ::remote::TestSuite* out) {
  return Read(context, [&](suite::Writer& loader) -> Status {
    auto suite = loader.GetTestSuite(name, true);
    if (!suite.ok()) return suite.error();
    *out = remote::ConvertToGRPCTestSuite(*suite);
    return Ok();
  });
}

grpc::Status GitClient::ListTestSuite(grpc::ServerContext* context, const ::server::Empty*,
                                      ::remote::TestSuites* reply) {
  return ToGrpc(ListSuites(context, reply));
}

grpc::Status GitClient::CreateTestSuite(grpc::ServerContext* context,
                                        const ::remote::TestSuite* request, ::server::Empty*) {
  if (request->name().empty()) return NameRequired();
  return ToGrpc(Write(context, [request](suite::Writer& loader) {
    return loader.CreateSuite(request->name(), request->api());
  }));
}

grpc::Status GitClient::GetTestSuite(grpc::ServerContext* context,
                                     const ::remote::TestSuite* request,
                                     ::remote::TestSuite* reply) {
  if (request->name().empty()) return NameRequired();
  return ToGrpc(GetSuite(context, request->name(), reply));
}

grpc::Status GitClient::UpdateTestSuite(grpc::ServerContext* context,
                                        const ::remote::TestSuite* request,
                                        ::remote::TestSuite*) {
  if (request->name().empty()) return NameRequired();
  suite::TestSuite suite = remote::ConvertToNormalTestSuite(*request);
  return ToGrpc(Write(context, [&suite](suite::Writer& loader) { return loader.UpdateSuite(suite); }));
}

grpc::Status GitClient::DeleteTestSuite(grpc::ServerContext* context,
                                        const ::remote::TestSuite* request, ::server::Empty*) {
  if (request->name().empty()) return NameRequired();
  return ToGrpc(Write(context, [request](suite::Writer& loader) {
    return loader.DeleteSuite(request->name());
  }));
}

grpc::Status GitClient::ListTestCases(grpc::ServerContext* context,
                                      const ::remote::TestSuite* request,
                                      ::server::TestCases* reply) {
  if (request->name().empty()) return NameRequired();
  ::remote::TestSuite suite;
  Status status = GetSuite(context, request->name(), &suite);
  if (!status.ok()) return ToGrpc(status);
  for (const auto& item : suite.items()) *reply->add_data() = item;
  return grpc::Status::OK;
}

grpc::Status GitClient::CreateTestCase(grpc::ServerContext* context,
                                       const ::server::TestCase* request, ::server::Empty*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  suite::TestCase test_case = remote::ConvertToNormalTestCase(*request);
  return ToGrpc(Write(context, [&](suite::Writer& loader) {
    return loader.CreateTestCase(request->suitename(), test_case);
  }));
}

grpc::Status GitClient::GetTestCase(grpc::ServerContext* context,
                                    const ::server::TestCase* request,
                                    ::server::TestCase* reply) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  ::remote::TestSuite suite;
  Status status = GetSuite(context, request->suitename(), &suite);
  if (!status.ok()) return ToGrpc(status);
  for (const auto& item : suite.items()) {
    if (item.name() == request->name()) {
      *reply = item;
      break;
    }
  }
  return grpc::Status::OK;
}

grpc::Status GitClient::UpdateTestCase(grpc::ServerContext* context,
                                       const ::server::TestCase* request, ::server::TestCase*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  suite::TestCase test_case = remote::ConvertToNormalTestCase(*request);
  return ToGrpc(Write(context, [&](suite::Writer& loader) {
    return loader.UpdateTestCase(request->suitename(), test_case);
  }));
}

grpc::Status GitClient::DeleteTestCase(grpc::ServerContext* context,
                                       const ::server::TestCase* request, ::server::Empty*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  return ToGrpc(Write(context, [request](suite::Writer& loader) {
    return loader.DeleteTestCase(request->suitename(), request->name());
  }));
}

grpc::Status GitClient::Verify(grpc::ServerContext* context, const ::server::Empty*,
                               ::server::ExtensionStatus* reply) {
  ::remote::TestSuites suites;
  Status listed = ListSuites(context, &suites);
  reply->set_ready(listed.ok());
  auto store = remote::GetStoreFromContext(context);
  reply->set_readonly(store && IsReadOnly(*store));
  std::string version = extension::BuildVersion();
  reply->set_version(version.empty() ? "unknown" : version);
  reply->set_message(listed.ok() ? "OK" : listed.error().message());
  return grpc::Status::OK;
}

grpc::Status GitClient::PProf(grpc::ServerContext*, const ::server::PProfRequest* request,
                              ::server::PProfData* reply) {
  util::Logln("pprof", request->name());
  reply->set_data(extension::LoadPProf(request->name()));
  return grpc::Status::OK;
}

}  // namespace vtr::gitstore
