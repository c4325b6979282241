// The call context: cancellation, deadline and request-scoped values of one
// call, shared by everything that works on the call's behalf (runners,
// child processes, HTTP requests).
//
//   ContextPtr ctx = Context::WithTimeout(Context::Background(), 5s);
//   ContextPtr call = Context::WithValue(ctx, "case", std::string("login"));
//   ...
//   if (call->Done()) return call->Err().error();
//
// Contexts form a tree. A derived context is done when its parent is done,
// when its deadline passes or when Cancel() is called on it; being done is
// final and spreads to every context derived from it. Background() is never
// done.
//
// Err() answers Ok() while the context is not done, then "context canceled"
// (ErrorKind::kCancelled) or "context deadline exceeded"
// (ErrorKind::kDeadline). Values are looked up from the context
// towards the root; the nearest one wins.
//
// Thread safety: every operation may be called from any thread at any time.
// Callbacks registered with OnDone run exactly once, on the thread that
// ends the context (the one calling Cancel(), the deadline timer's thread,
// or the first to notice a passed deadline), outside any lock of the
// context; one registered on a context that is already done runs at once on
// the registering thread.
//
// Ownership: contexts are shared; a derived context keeps its parent alive.
// Deadlines are watched by one process-wide timer thread, started on first
// use.
#ifndef VTR_UTIL_CONTEXT_H_
#define VTR_UTIL_CONTEXT_H_

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::util {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // The root: never done, no deadline, no values. Cancel() on it does
  // nothing.
  static ContextPtr Background();

  // A child of `parent` that Cancel() ends.
  static ContextPtr WithCancel(const ContextPtr& parent);

  // A child of `parent` that is done at `deadline` (or at the parent's
  // deadline, whichever comes first) with "context deadline exceeded".
  static ContextPtr WithDeadline(const ContextPtr& parent, Clock::time_point deadline);
  static ContextPtr WithTimeout(const ContextPtr& parent, Clock::duration timeout);

  // A child of `parent` that carries `value` under `key`.
  static ContextPtr WithValue(const ContextPtr& parent, std::string key, std::any value);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends this context and its descendants with "context canceled"; no
  // effect when it is already done.
  void Cancel();

  bool Done() const;

  // Ok() while not done; then why it is done.
  Status Err() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

  // The value stored under `key` by this context or the nearest ancestor
  // that has one; nullptr when there is none. The pointer lives as long as
  // the context.
  const std::any* Value(std::string_view key) const;

  // The value under `key` if it holds a T; nullptr otherwise.
  template <typename T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Blocks until the context is done.
  void Wait() const;

  // Blocks until the context is done or `timeout` passed; answers Done().
  bool WaitFor(Clock::duration timeout) const;

  // Registers `callback` to run once when the context is done; answers an
  // id for RemoveOnDone. On a context that is already done the callback
  // runs before OnDone returns (and the id is 0).
  uint64_t OnDone(std::function<void()> callback);

  // Unregisters a callback that has not run yet. A callback that is running
  // on another thread may still be running when this returns.
  void RemoveOnDone(uint64_t id);

 private:
  struct Private {};

 public:
  Context(Private, ContextPtr parent);  // use the factory functions

 private:
  friend class DeadlineTimer;

  static ContextPtr Derive(const ContextPtr& parent);
  void Finish(const char* reason);
  // Ends the context when its own deadline has passed.
  void CheckDeadline() const;

  const ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  std::string key_;
  std::any value_;
  bool has_value_ = false;
  bool cancellable_ = true;
  uint64_t parent_callback_ = 0;
  uint64_t timer_entry_ = 0;  // 0: not watched by the timer

  mutable std::mutex mutex_;
  mutable std::condition_variable done_changed_;
  bool done_ = false;
  const char* reason_ = nullptr;
  uint64_t next_callback_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

}  // namespace vtr::util

#endif  // VTR_UTIL_CONTEXT_H_
