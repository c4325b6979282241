/*
 * Contexts end once, through Finish, which records the reason and runs the callbacks registered
 * with OnDone. A derived context registers such a callback on its parent, so an end travels down
 * the tree but not up. A passed deadline is acted on by the DeadlineTimer thread or by whoever
 * calls Done or Err first. Children hold their parent strongly, while parents and the timer hold
 * contexts weakly, and the destructor takes back both registrations.
 */
#include "util/context.h"

#include <thread>
#include <utility>
#include <vector>

namespace vtr::util {
namespace {

// These pointers are handed from parent to child unchanged, and Err compares addresses, not text.
constexpr const char* kCanceled = "context canceled";
constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace

// The process-wide deadline watcher: one thread that ends contexts whose
// deadline has come. Never destroyed, so it outlives every context.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  // The id keeps entries with equal deadlines apart. Ids start at 1, so a timer_entry_ of 0 means
  // no entry.
  uint64_t Add(Context::Clock::time_point at, std::weak_ptr<Context> context) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t id = next_id_++;
    entries_.emplace(std::make_pair(at, id), std::move(context));
    // The thread wakes by itself at the time it waits for; only an earlier
    // deadline needs it now. (A run of cases adds one later deadline after
    // another: waking the thread for each costs more than the case.)
    if (at < waiting_until_) {
      // Lowered here, before the thread has run, so that further calls notify only for a deadline
      // earlier still.
      waiting_until_ = at;
      changed_.notify_one();
    }
    return id;
  }

  // Needs the same time that Add was given; does nothing when the thread has already taken the
  // entry.
  void Remove(Context::Clock::time_point at, uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::make_pair(at, id));
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (entries_.empty()) {
        waiting_until_ = Context::Clock::time_point::max();
        changed_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: the entry may go while the lock is released.
      const Context::Clock::time_point due_at = first->first.first;
      if (Context::Clock::now() < due_at) {
        waiting_until_ = due_at;
        // May wake early, for a nearer deadline or for nothing, so the loop looks at the first
        // entry afresh.
        changed_.wait_until(lock, due_at);
        continue;
      }
      std::weak_ptr<Context> due = std::move(first->second);
      entries_.erase(first);
      // Finish runs callbacks, and dropping the last reference runs ~Context, which calls Remove:
      // either could lock mutex_ again and hang if it were still held.
      lock.unlock();
      if (ContextPtr context = due.lock()) context->Finish(kDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t next_id_ = 1;
  // When the thread wakes next by itself (max: not before it is told).
  Context::Clock::time_point waiting_until_ = Context::Clock::time_point::max();
  std::map<std::pair<Context::Clock::time_point, uint64_t>, std::weak_ptr<Context>> entries_;
};

Context::Context(Private, ContextPtr parent) : parent_(std::move(parent)) {}

Context::~Context() {
  if (parent_ && parent_callback_ != 0) parent_->RemoveOnDone(parent_callback_);
  if (timer_entry_ != 0) DeadlineTimer::Get().Remove(*deadline_, timer_entry_);
}

ContextPtr Context::Background() {
  static ContextPtr background = [] {
    auto c = std::make_shared<Context>(Private{}, nullptr);
    // Makes Cancel do nothing here and lets Derive skip its callback, so none pile up on this
    // process-wide context.
    c->cancellable_ = false;
    return c;
  }();
  return background;
}

ContextPtr Context::Derive(const ContextPtr& parent) {
  ContextPtr base = parent ? parent : Background();
  auto child = std::make_shared<Context>(Private{}, base);
  child->deadline_ = base->Deadline();
  if (base->cancellable_) {
    std::weak_ptr<Context> weak = child;
    // A strong capture would form a cycle, as the child holds its parent. If the parent is already
    // done, this runs at once and the child is returned ended. reason_ can be read without the
    // lock because it is set before callbacks run and does not change afterwards.
    child->parent_callback_ = base->OnDone([weak] {
      if (ContextPtr c = weak.lock()) c->Finish(c->parent_->reason_);
    });
  }
  return child;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) { return Derive(parent); }

ContextPtr Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  ContextPtr child = Derive(parent);
  // With a parent ending in 5 s and 10 s asked for, the child keeps 5 s and needs no timer entry,
  // since the parent's end reaches it.
  if (child->deadline_ && *child->deadline_ <= deadline) return child;  // the parent's is earlier
  child->deadline_ = deadline;
  if (Clock::now() >= deadline) {
    child->Finish(kDeadlineExceeded);
  } else {
    child->timer_entry_ = DeadlineTimer::Get().Add(deadline, child);
  }
  return child;
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

ContextPtr Context::WithValue(const ContextPtr& parent, std::string key, std::any value) {
  ContextPtr child = Derive(parent);
  child->key_ = std::move(key);
  child->value_ = std::move(value);
  child->has_value_ = true;
  return child;
}

void Context::Cancel() {
  if (cancellable_) Finish(kCanceled);
}

// The first caller's reason stays; later calls return early. Callbacks are moved out and run
// unlocked, so they may use this context again.
void Context::Finish(const char* reason) {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    done_ = true;
    reason_ = reason ? reason : kCanceled;
    callbacks.swap(callbacks_);
  }
  done_changed_.notify_all();
  for (auto& [id, callback] : callbacks) callback();
}

// Call without holding mutex_, which Finish locks. Even a const query can thus end the context and
// run its callbacks in the calling thread.
void Context::CheckDeadline() const {
  if (deadline_ && Clock::now() >= *deadline_) {
    const_cast<Context*>(this)->Finish(kDeadlineExceeded);
  }
}

bool Context::Done() const {
  CheckDeadline();
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

Status Context::Err() const {
  CheckDeadline();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!done_) return Ok();
  // reason_ is always one of the two texts above, so the pointer tells which.
  return Error(reason_ == kDeadlineExceeded ? ErrorKind::kDeadline : ErrorKind::kCancelled,
               reason_);
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return deadline_; }

// The nearest context with the key wins. The pointer stays good while this context lives, as it
// keeps its ancestors alive.
const std::any* Context::Value(std::string_view key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->has_value_ && c->key_ == key) return &c->value_;
  }
  return nullptr;
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

bool Context::WaitFor(Clock::duration timeout) const {
  Clock::time_point until = Clock::now() + timeout;
  // With a timeout of 10 s and a deadline in 3 s, the wait ends after 3 s and Done, called once
  // the lock is released, ends the context itself.
  if (deadline_ && *deadline_ < until) until = *deadline_;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_changed_.wait_until(lock, until, [this] { return done_; });
  }
  return Done();
}

// The test and the insertion share one lock with the swap in Finish, so a callback is neither lost
// nor run twice. On an ended context it runs here, in the caller's thread, and 0 says there is
// nothing to remove.
uint64_t Context::OnDone(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) {
      uint64_t id = next_callback_++;
      callbacks_.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

// Does not stop or wait for a callback that Finish has already taken out.
void Context::RemoveOnDone(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(id);
}

}  // namespace vtr::util
