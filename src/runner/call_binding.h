// Binds a gRPC client call to a call context: the context's deadline
// becomes the call's, and ending the context cancels the call.
#ifndef VTR_RUNNER_CALL_BINDING_H_
#define VTR_RUNNER_CALL_BINDING_H_

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "util/context.h"

namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

namespace vtr::runner {

// REQUIRES: `call` outlives this object and no call has started on it yet.
// A null context binds nothing.
class CallBinding {
 public:
  CallBinding(const util::ContextPtr& ctx, ::grpc::ClientContext* call);
  ~CallBinding();

  CallBinding(const CallBinding&) = delete;
  CallBinding& operator=(const CallBinding&) = delete;

  // Ok() while the context goes on, else its error ("context canceled").
  Status Alive() const;

  // The outcome of a finished call: when the call failed because the
  // context ended, "rpc error: code = Canceled desc = context canceled" (or
  // DeadlineExceeded with "context deadline exceeded"); otherwise the
  // status's own text, "rpc error: code = NAME desc = MESSAGE".
  Status Outcome(const ::grpc::Status& status) const;

 private:
  struct Target;  // the call, unset when the binding goes

  util::ContextPtr ctx_;
  std::shared_ptr<Target> target_;
  uint64_t callback_ = 0;
};

}  // namespace vtr::runner

#endif  // VTR_RUNNER_CALL_BINDING_H_
