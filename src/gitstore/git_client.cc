/*
 * Turns calls on suites and cases into work on a git working copy, through two funnels: Read,
 * which runs an operation on an up-to-date copy, and Write, which also commits and pushes and
 * starts over when the remote refuses. Both derive options from the call's context, find the
 * record shared by calls on the same directory, take a turn on it and load the copy before any
 * store is touched. Raw calls reach them from the pool: Dispatch counts the work, and Serve
 * measures, budgets and decodes a request before its Answer method runs. Synchronous calls run the
 * same funnels on the calling thread. Turns are left before the suite indexes are trimmed, and the
 * destructor waits for the count of pool work to reach zero.
 */
#include "gitstore/git_client.h"

#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "extension/extension.h"
#include "gitstore/indexed_store.h"
#include "gitstore/options.h"
#include "gitstore/request_limits.h"
#include "gitstore/working_copy.h"
#include "remote/context.h"
#include "remote/converter.h"
#include "util/log.h"

namespace vtr::gitstore {
namespace {

// Pushes refused because the remote moved (another writer was first) are
// retried this many times, after a pause (see BackOff).
constexpr int kPushRetries = 10;

// Threads of the pool that runs the raw calls: as many changes or syncs at
// once across all stores; further calls wait their turn.
constexpr size_t kPoolThreads = 64;

// How long a change waits for its share of the memory budget before it is
// answered "server busy, retry".
constexpr std::chrono::seconds kBudgetPatience{120};

// The suite indexes of all stores stay below this many MiB unless
// VTR_INDEX_MEMORY_MB says otherwise.
constexpr size_t kDefaultIndexLimitMiB = 1024;

// Answers a limit in bytes. "512" gives 512 << 20 = 536870912, while "512MB" stops parsing at the
// M, is logged and falls back to 1024 MiB. An unset or empty variable gives the default without a
// log line, and "0" is accepted as a limit of zero bytes.
size_t IndexLimitFromEnvironment() {
  const char* text = std::getenv("VTR_INDEX_MEMORY_MB");
  if (text && *text) {
    char* end = nullptr;
    unsigned long long mib = std::strtoull(text, &end, 10);
    if (end && *end == '\0') return static_cast<size_t>(mib) << 20;
    util::Logf("Failed to parse VTR_INDEX_MEMORY_MB '%s'; using %d MiB", text,
               static_cast<int>(kDefaultIndexLimitMiB));
  }
  return kDefaultIndexLimitMiB << 20;
}

// Clients see one status code for any store failure, a cancelled wait included; only the message
// tells them apart.
grpc::Status ToGrpc(const Status& status) {
  if (status.ok()) return grpc::Status::OK;
  return grpc::Status(grpc::StatusCode::UNKNOWN, status.error().message());
}

// Every operation names what it works on; an empty name would match a
// file that decodes to nothing.
grpc::Status NameRequired() { return grpc::Status(grpc::StatusCode::UNKNOWN, "name is required"); }

// The options borrow `progress`, `http_refs` and `context`, so they must not outlive the call.
// Without a context `cancelled` is not set here. When GetClient fails, its error is passed on
// untouched.
Result<GitOptions> CallOptions(grpc::ServerContextBase* context, git::ProgressWriter* progress,
                               git::HttpRefs* http_refs) {
  auto options = GetClient(remote::GetStoreFromContext(context), progress);
  if (options.ok()) options->transfer.http_refs = http_refs;
  if (options.ok() && context != nullptr) {
    options->transfer.cancelled = [context] { return context->IsCancelled(); };
  }
  return options;
}

// This call's turn on a working copy of this process, shared or alone.
class Turn {
 public:
  explicit Turn(CopyRecord& record) : record_(record) {}
  ~Turn() { Leave(); }
  // The mode is noted before locking because Leave must undo the same kind of lock. When the wait
  // is cancelled `held_` stays false, so the destructor unlocks nothing.
  bool Take(Access access, const std::function<bool()>& cancelled) {
    shared_ = access == Access::kShared;
    held_ = shared_ ? record_.mutex.LockShared(cancelled) : record_.mutex.Lock(cancelled);
    return held_;
  }
  // May be called more than once: clearing `held_` lets Read and Write leave early and makes the
  // destructor's later call do nothing.
  void Leave() {
    if (!held_) return;
    if (shared_) {
      record_.mutex.UnlockShared();
    } else {
      record_.mutex.Unlock();
    }
    held_ = false;
  }

 private:
  CopyRecord& record_;
  bool held_ = false;
  bool shared_ = false;
};

// A random pause before trying again, its range doubling with each refusal
// from 20 ms up to half a second, so that writers racing for one branch
// fall out of step instead of colliding again.
void BackOff(int attempt) {
  // One generator per thread, seeded separately, needs no lock and gives racing threads different
  // pauses.
  static thread_local std::mt19937 random{std::random_device{}()};
  // The upper bounds for attempts 0 to 4 are 20, 40, 80, 160 and 320 ms; from attempt 5 on, 20 <<
  // 5 = 640 is cut to 500. The inner limit keeps the shift small however high `attempt` goes.
  std::uniform_int_distribution<int> pause(0, std::min(500, 20 << std::min(attempt, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
}

// Called by gRPC once the last reference to a listing's slice is gone. It deletes the heap-held
// pointer made in ListingReply, and with it that reply's share in the string.
void ReleaseWire(void* wire) { delete static_cast<std::shared_ptr<const std::string>*>(wire); }

grpc::Status Busy() {
  return grpc::Status(
      grpc::StatusCode::RESOURCE_EXHAUSTED,
      "server busy, retry: the memory budget for changes in progress (VTR_MEMORY_MB) "
      "stayed taken");
}

}  // namespace

// The environment is read once, here; changing the variable later has no effect on a running
// service.
GitClient::GitClient(std::ostream& writer, size_t memory_budget)
    : GitClient(writer, IndexLimitFromEnvironment(), git::SystemGit(), memory_budget) {}

GitClient::GitClient(std::ostream& writer, size_t index_limit, git::Program& program,
                     size_t memory_budget)
    : writer_(writer),
      index_limit_(index_limit),
      program_(program),
      budget_(memory_budget),
      pool_(kPoolThreads) {}

// The count rises before the work is queued, not when it starts, so the destructor also waits for
// work that no thread has picked up yet.
void GitClient::Dispatch(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    ++workers_;
  }
  pool_.Submit([this, work = std::move(work)] {
    work();
    // Runs after work() has returned, when the decoded request and the reply it held as locals are
    // already destroyed.
    extension::ReleaseFreeMemory();
    // The notification is sent with the mutex held, so the destructor cannot wake and go on to
    // destroy the condition variable while notify_all still uses it.
    std::lock_guard<std::mutex> lock(workers_mutex_);
    if (--workers_ == 0) workers_done_.notify_all();
  });
}

template <typename Request, typename Reply>
grpc::ServerUnaryReactor* GitClient::Serve(
    grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, grpc::ByteBuffer* reply,
    grpc::Status (GitClient::*answer)(grpc::ServerContextBase*, Request*, Reply*)) {
  // The method returns this reactor at once, while the pool does the work. The context, request
  // and reply stay valid until Finish is called, so each path through the work must call it
  // exactly once and touch none of them afterwards.
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  Dispatch([this, context, request, reply, reactor, answer] {
    auto shape = MeasureRequest(*request, Request::descriptor());
    if (!shape) {
      reactor->Finish(grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode the request"));
      return;
    }
    if (auto beyond = BeyondLimits(*shape)) {
      reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, *beyond));
      return;
    }
    // Declared before `decoded` and `answered`, so it is destroyed after them: the budget gets its
    // bytes back only when the messages they were reserved for are gone. The wait occupies a pool
    // thread for up to 120 seconds.
    MemoryBudget::Grant grant = budget_.Acquire(
        EstimatedCost(*shape), [context] { return context->IsCancelled(); }, kBudgetPatience);
    if (!grant.held()) {
      // An empty grant means either that the client gave up or that the patience ran out; the
      // context tells which.
      reactor->Finish(context->IsCancelled() ? grpc::Status::CANCELLED : Busy());
      return;
    }
    Request decoded;
    {
      // The reader wants a buffer it may modify, and `request` is const. Copying a ByteBuffer only
      // adds references to its slices, so this copy and the reader must end with this block;
      // otherwise the Clear below would not let the bytes go.
      grpc::ByteBuffer encoded(*request);
      grpc::ProtoBufferReader reader(&encoded);
      if (!decoded.ParseFromZeroCopyStream(&reader)) {
        reactor->Finish(grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode the request"));
        return;
      }
    }
    // The encoded bytes are not needed any more; gRPC would keep them to
    // the end of the call.
    const_cast<grpc::ByteBuffer*>(request)->Clear();
    Reply answered;
    grpc::Status status = (this->*answer)(context, &decoded, &answered);
    // Only a successful answer is serialised. On failure `reply` is left as it was and the status
    // alone carries the outcome.
    if (status.ok()) {
      bool own = false;
      status = grpc::SerializationTraits<Reply>::Serialize(answered, reply, &own);
    }
    reactor->Finish(status);
  });
  return reactor;
}

// Work in progress uses the registry, the budget and the program, so no member may go before the
// count is zero. The mutex and condition variable are declared before the pool and thus outlive
// its threads.
GitClient::~GitClient() {
  std::unique_lock<std::mutex> lock(workers_mutex_);
  workers_done_.wait(lock, [this] { return workers_ == 0; });
}

// Tries twice: first sharing the copy, then alone if the shared Load answers null, meaning the
// copy cannot be served as it stands. `read` runs at most once, since whichever attempt gets a
// loader returns its result.
Status GitClient::Read(grpc::ServerContextBase* context, const ReadOperation& read) {
  auto options = CallOptions(context, &progress_, &http_refs_);
  if (!options.ok()) return options.error();
  CopyRecord& record = copies_.Get(options->cache);
  {
    // Most reads find the copy as it was: they share it.
    Turn turn(record);
    // The block around this attempt matters: the shared turn and the directory lock must be gone
    // before the exclusive turn is asked for, or the call would wait for itself.
    if (!turn.Take(Access::kShared, options->transfer.cancelled))
      return Error(ErrorKind::kCancelled, "context canceled");
    DirectoryLock lock;
    auto copy = WorkingCopy::Load(*options, record, &lock, Access::kShared, program_);
    // Logged when the shared attempt settles the call, by an error or by a copy to read; a null
    // copy falls through silently. The URL may carry credentials, hence the masking.
    if (!copy.ok() || *copy) util::Logln("load cache from", git::MaskUserInfo(options->url));
    if (!copy.ok()) return copy.error();
    if (*copy) {
      auto loader = (*copy)->NewLoader(*options);
      if (!loader.ok()) return loader.error();
      return read(**loader);
    }
  }
  Turn turn(record);
  if (!turn.Take(Access::kExclusive, options->transfer.cancelled))
    return Error(ErrorKind::kCancelled, "context canceled");
  DirectoryLock lock;
  // Loaded anew rather than reusing what the shared attempt saw, because another call may have had
  // the copy between the two turns.
  auto copy = WorkingCopy::Load(*options, record, &lock, Access::kExclusive, program_);
  if (!copy.ok()) return copy.error();
  auto loader = (*copy)->NewLoader(*options);
  if (!loader.ok()) return loader.error();
  Status result = read(**loader);
  // Trim drops indexes only of records nobody is using, so the turn is left first; holding it
  // would keep this record's own indexes out of reach. The shared path does not trim, as a
  // record's indexes are written only under exclusive use.
  turn.Leave();
  copies_.Trim(index_limit_, &record);
  return result;
}

// Each refused push starts over from Load, so `change` may run up to 11 times and must give the
// same result when repeated: it may not consume what it captured. The turn is kept across all
// attempts and pauses, so other calls of this process on the same copy wait until the outcome is
// known.
Status GitClient::Write(grpc::ServerContextBase* context, const Change& change) {
  auto options = CallOptions(context, &progress_, &http_refs_);
  if (!options.ok()) return options.error();
  CopyRecord& record = copies_.Get(options->cache);
  Turn turn(record);
  if (!turn.Take(Access::kExclusive, options->transfer.cancelled))
    return Error(ErrorKind::kCancelled, "context canceled");
  DirectoryLock lock;
  Status result = Ok();
  int moved = 0, locked = 0;  // refusals of each kind
  for (int attempt = 0;; ++attempt) {
    auto copy = WorkingCopy::Load(*options, record, &lock, Access::kExclusive, program_);
    if (!copy.ok()) return copy.error();
    auto loader = (*copy)->NewLoader(*options);
    if (!loader.ok()) return loader.error();
    (*copy)->BeginChange();
    Status changed = change(**loader);
    if (!changed.ok()) {
      (void)(*copy)->Discard();  // the change's own error is the one to report
      return changed;
    }
    // Settings are derived afresh for the push.
    auto push_options = CallOptions(context, &progress_, &http_refs_);
    if (!push_options.ok()) {
      (void)(*copy)->Discard();  // as above
      return push_options.error();
    }
    // The paths and the summaries come from this attempt's loader, which has just run the change;
    // a loader of an earlier attempt would describe work on an older tip.
    auto pushed =
        (*copy)->Push(*push_options, (*loader)->changed(),
                      CommitMessage(push_options->detailed_message, (*loader)->summaries()));
    // An error, unlike a refusal, is not retried. It leaves the loop instead of returning, so the
    // trimming below happens as it does after success.
    if (!pushed.ok()) {
      result = pushed.error();
      break;
    }
    if (*pushed == git::PushOutcome::kPushed) break;
    // Counted apart because the two refusals call for different advice if the retries run out.
    if (*pushed == git::PushOutcome::kRejectedRemoteLocked) {
      ++locked;
    } else {
      ++moved;
    }
    // Attempts count from 0, so the refusal of attempt 10 is the eleventh push and the last. The
    // kind of that last refusal picks the message; `attempt + 1` counts refusals of both kinds.
    if (attempt >= kPushRetries) {
      // Only a branch that really moved is reported as moving.
      if (*pushed == git::PushOutcome::kRejectedRemoteMoved) {
        result = Error(util::Sprintf(
            "failed to push to '%s', error: the remote branch kept moving (rejected %d times)",
            git::MaskUserInfo(options->url), attempt + 1));
      } else {
        // With 8 refusals for a lock and 3 for a moved branch, the last being a lock, this reports
        // 11 tries, 8 and 3.
        result = Error(util::Sprintf(
            "failed to push to '%s', error: the remote could not lock the branch (tried %d "
            "times, %d refused for a lock, %d because the branch moved): another push holds the "
            "lock, or a push that was killed left a lock file in the remote repository; remove "
            "it there once no push runs",
            git::MaskUserInfo(options->url), attempt + 1, locked, moved));
      }
      break;
    }
    BackOff(attempt);
  }
  turn.Leave();
  copies_.Trim(index_limit_, &record);
  return result;
}

// Only the shared pointer is copied while the turn is held. The listing then stays alive for the
// caller even if the index that made it is dropped.
Status GitClient::ListSuites(grpc::ServerContextBase* context, Listing* out) {
  return Read(context, [out](IndexedStore& loader) -> Status {
    *out = loader.Listing();
    return Ok();
  });
}

grpc::ByteBuffer GitClient::ListingReply(const Listing& listing) {
  // One piece, shared by every client of this listing until it is sent.
  if (!listing || listing->empty()) {
    grpc::Slice none;  // an empty message, which is still a message
    return grpc::ByteBuffer(&none, 1);
  }
  // This extra owner on the heap keeps the string alive after the caller's `listing` is gone,
  // until ReleaseWire deletes it.
  auto* held = new std::shared_ptr<const std::string>(listing);
  // The slice takes a non-const pointer, but the bytes are shared with other replies and the
  // cached listing and must not be written to.
  grpc::Slice slice(const_cast<char*>((*held)->data()), (*held)->size(), &ReleaseWire, held);
  return grpc::ByteBuffer(&slice, 1);
}

// A null wire form is not an error: `out` stays as the caller passed it and the status is OK.
// GetTestSuite, ListTestCases and GetTestCase therefore answer an unknown suite with an empty
// reply.
Status GitClient::GetSuite(grpc::ServerContextBase* context, const std::string& name,
                           ::remote::TestSuite* out) {
  return Read(context, [&](IndexedStore& loader) -> Status {
    auto wire = loader.GetWire(name);
    if (wire && !out->ParseFromString(*wire)) {
      return Error(
          util::Sprintf("internal error: the stored form of suite %s does not decode", name));
    }
    return Ok();
  });
}

// The request is ignored, since the store is found through the context. Having nothing to decode,
// this call goes straight to Dispatch, without Serve's limits and budget.
grpc::ServerUnaryReactor* GitClient::ListTestSuite(grpc::CallbackServerContext* context,
                                                   const grpc::ByteBuffer*,
                                                   grpc::ByteBuffer* reply) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  // The listing syncs and waits for locks: not on a thread of gRPC's own.
  Dispatch([this, context, reactor, reply] {
    Listing listing;
    Status listed = ListSuites(context, &listing);
    if (listed.ok()) *reply = ListingReply(listing);
    reactor->Finish(ToGrpc(listed));
  });
  return reactor;
}

grpc::ServerUnaryReactor* GitClient::CreateTestSuite(grpc::CallbackServerContext* context,
                                                     const grpc::ByteBuffer* request,
                                                     grpc::ByteBuffer* reply) {
  // The request and reply types of Serve are deduced from this member pointer, so the signature of
  // the Answer method decides what is decoded.
  return Serve(context, request, reply, &GitClient::AnswerCreateTestSuite);
}

grpc::ServerUnaryReactor* GitClient::UpdateTestSuite(grpc::CallbackServerContext* context,
                                                     const grpc::ByteBuffer* request,
                                                     grpc::ByteBuffer* reply) {
  return Serve(context, request, reply, &GitClient::AnswerUpdateTestSuite);
}

grpc::ServerUnaryReactor* GitClient::CreateTestCase(grpc::CallbackServerContext* context,
                                                    const grpc::ByteBuffer* request,
                                                    grpc::ByteBuffer* reply) {
  return Serve(context, request, reply, &GitClient::AnswerCreateTestCase);
}

grpc::ServerUnaryReactor* GitClient::UpdateTestCase(grpc::CallbackServerContext* context,
                                                    const grpc::ByteBuffer* request,
                                                    grpc::ByteBuffer* reply) {
  return Serve(context, request, reply, &GitClient::AnswerUpdateTestCase);
}

// The change may point into `request`: Serve keeps the decoded message until this method returns,
// and Write has finished its last attempt by then.
grpc::Status GitClient::AnswerCreateTestSuite(grpc::ServerContextBase* context,
                                              ::remote::TestSuite* request, ::server::Empty*) {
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

grpc::Status GitClient::AnswerUpdateTestSuite(grpc::ServerContextBase* context,
                                              ::remote::TestSuite* request, ::remote::TestSuite*) {
  if (request->name().empty()) return NameRequired();
  // An update keeps the stored cases: those of the request are never read.
  request->clear_items();
  suite::TestSuite suite = remote::ConvertToNormalTestSuite(*request);
  // Copied out before the Clear below, because the merge needs it as well as the converted suite
  // and may run once per push attempt.
  const std::string protoset = request->spec().rpc().protoset();
  request->Clear();
  return ToGrpc(Write(context, [&](suite::Writer& loader) {
    // The merge receives the suite as stored in the copy just loaded, so after a refused push the
    // update is applied to what the other writer left. The reply message stays empty.
    return loader.UpdateSuiteFrom(suite.Name, [&](const suite::TestSuite& stored) {
      return remote::MergeTestSuite(suite, stored, protoset);
    });
  }));
}

grpc::Status GitClient::DeleteTestSuite(grpc::ServerContext* context,
                                        const ::remote::TestSuite* request, ::server::Empty*) {
  if (request->name().empty()) return NameRequired();
  return ToGrpc(Write(
      context, [request](suite::Writer& loader) { return loader.DeleteSuite(request->name()); }));
}

// Fetches the whole suite and copies its cases out; an unknown suite gives an empty list with
// status OK.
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

// Shares its steps with AnswerUpdateTestCase: neither checks here whether the case exists, leaving
// that to PutTestCase and the merge, which gets the stored case by pointer.
grpc::Status GitClient::AnswerCreateTestCase(grpc::ServerContextBase* context,
                                             ::server::TestCase* request, ::server::Empty*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  suite::TestCase test_case = remote::ConvertToNormalTestCase(*request);
  const std::string suite_name = request->suitename();
  // From here on only the converted case and the copied suite name are used, and both outlive
  // every run of the change.
  request->Clear();
  return ToGrpc(Write(context, [&](suite::Writer& loader) {
    return loader.PutTestCase(suite_name, test_case.Name, [&](const suite::TestCase* stored) {
      return remote::MergeTestCase(test_case, stored);
    });
  }));
}

grpc::Status GitClient::GetTestCase(grpc::ServerContext* context, const ::server::TestCase* request,
                                    ::server::TestCase* reply) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  ::remote::TestSuite suite;
  Status status = GetSuite(context, request->suitename(), &suite);
  if (!status.ok()) return ToGrpc(status);
  for (const auto& item : suite.items()) {
    // The first case of that name wins. If none matches, the reply stays empty and the status is
    // still OK.
    if (item.name() == request->name()) {
      *reply = item;
      break;
    }
  }
  return grpc::Status::OK;
}

grpc::Status GitClient::AnswerUpdateTestCase(grpc::ServerContextBase* context,
                                             ::server::TestCase* request, ::server::TestCase*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  suite::TestCase test_case = remote::ConvertToNormalTestCase(*request);
  const std::string suite_name = request->suitename();
  request->Clear();
  return ToGrpc(Write(context, [&](suite::Writer& loader) {
    return loader.PutTestCase(suite_name, test_case.Name, [&](const suite::TestCase* stored) {
      return remote::MergeTestCase(test_case, stored);
    });
  }));
}

grpc::Status GitClient::DeleteTestCase(grpc::ServerContext* context,
                                       const ::server::TestCase* request, ::server::Empty*) {
  if (request->suitename().empty() || request->name().empty()) return NameRequired();
  return ToGrpc(Write(context, [request](suite::Writer& loader) {
    return loader.DeleteTestCase(request->suitename(), request->name());
  }));
}

// The call itself answers OK even when the store is unusable: the failure is reported as `ready`
// false with the error's text as the message. It does a real listing, so it waits for its turn on
// the copy like other reads.
grpc::Status GitClient::Verify(grpc::ServerContext* context, const ::server::Empty*,
                               ::server::ExtensionStatus* reply) {
  Listing suites;
  Status listed = ListSuites(context, &suites);
  reply->set_ready(listed.ok());
  // Without a store descriptor the store is reported as not read-only.
  auto store = remote::GetStoreFromContext(context);
  reply->set_readonly(store && IsReadOnly(*store));
  std::string version = extension::BuildVersion();
  reply->set_version(version.empty() ? "unknown" : version);
  reply->set_message(listed.ok() ? "OK" : listed.error().message());
  return grpc::Status::OK;
}

// Uses neither a store nor a working copy, so it answers without waiting for changes in progress.
grpc::Status GitClient::PProf(grpc::ServerContext*, const ::server::PProfRequest* request,
                              ::server::PProfData* reply) {
  util::Logln("pprof", request->name());
  reply->set_data(extension::LoadPProf(request->name()));
  return grpc::Status::OK;
}

}  // namespace vtr::gitstore
