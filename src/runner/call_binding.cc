/*
 * Carries a context's deadline and cancellation over to one gRPC call, then tells a failure caused
 * by the context from one of the call itself. The cancel callback and the binding share a locked
 * Target, and the destructor clears the pointer in it, so a late callback finds null instead of a
 * call that may be gone.
 */
#include "runner/call_binding.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <mutex>

#include "runner/status_text.h"
#include "util/format.h"

namespace vtr::runner {

// The cancel callback may still run on another thread while the binding
// goes, so it reaches the call only under this lock.
struct CallBinding::Target {
  std::mutex mutex;
  ::grpc::ClientContext* call;
};

CallBinding::CallBinding(const util::ContextPtr& ctx, ::grpc::ClientContext* call) : ctx_(ctx) {
  if (!ctx_) return;
  if (auto deadline = ctx_->Deadline()) {
    // The time left is carried over, not the time point, as the two clocks may differ: 5 s left
    // becomes system now plus 5 s.
    auto left = *deadline - util::Context::Clock::now();
    call->set_deadline(std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  target_ = std::make_shared<Target>();
  target_->call = call;
  // The lambda owns a share of the target and does not capture `this`, so it can outlive the
  // binding.
  callback_ = ctx_->OnDone([target = target_] {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (target->call != nullptr) target->call->TryCancel();
  });
}

CallBinding::~CallBinding() {
  if (!ctx_) return;
  if (callback_ != 0) ctx_->RemoveOnDone(callback_);
  std::lock_guard<std::mutex> lock(target_->mutex);
  target_->call = nullptr;
}

Status CallBinding::Alive() const { return ctx_ ? ctx_->Err() : Ok(); }

Status CallBinding::Outcome(const ::grpc::Status& status) const {
  if (status.ok()) return Ok();
  // Asked only after a failure: a call that succeeded stays Ok() even if the context has ended
  // since.
  Status alive = Alive();
  if (!alive.ok()) {
    bool deadline = alive.error().kind() == ErrorKind::kDeadline;
    return Error(RpcErrorText(static_cast<int>(deadline ? ::grpc::StatusCode::DEADLINE_EXCEEDED
                                                        : ::grpc::StatusCode::CANCELLED),
                              alive.error().message()));
  }
  return Error(RpcErrorText(static_cast<int>(status.error_code()), status.error_message()));
}

}  // namespace vtr::runner
