#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vtr::util {
namespace {

// Below this many items per thread, handing work over costs more than it saves.
constexpr size_t kItemsPerThread = 4;

struct Job {
  size_t count = 0;
  const std::function<void(size_t)>* work = nullptr;
  std::atomic<size_t> next{0};
  size_t finished = 0;         // guarded by mutex
  std::exception_ptr failure;  // the first item's exception; guarded by mutex
  std::mutex mutex;
  std::condition_variable all_finished;

  // Runs items until none is left unclaimed. An exception is kept for the
  // caller (a helper thread must not end the process with it).
  void Drain() {
    size_t ran = 0;
    std::exception_ptr caught;
    for (size_t i = next++; i < count; i = next++, ++ran) {
      try {
        (*work)(i);
      } catch (...) {
        if (!caught) caught = std::current_exception();
      }
    }
    if (ran == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (caught && !failure) failure = caught;
    finished += ran;
    if (finished == count) all_finished.notify_all();
  }
};

// One set of helper threads for the process, so that their allocator caches
// stay warm and concurrent calls share the cores instead of each starting
// threads of its own. Callers always work on their own job too, so a busy
// pool only means less help, never a wait.
class Pool {
 public:
  static Pool& Instance() {
    static Pool* pool = new Pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return *pool;
  }

  size_t size() const { return size_; }

  void Offer(const std::shared_ptr<Job>& job, size_t helpers) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t h = 0; h < helpers; ++h) offers_.push_back(job);
    }
    for (size_t h = 0; h < helpers; ++h) wake_.notify_one();
  }

  // Drops the offers of a job that is already done.
  void Withdraw(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    offers_.erase(std::remove(offers_.begin(), offers_.end(), job), offers_.end());
  }

 private:
  explicit Pool(size_t size) : size_(size) {
    for (size_t t = 0; t < size_; ++t) std::thread([this] { Serve(); }).detach();
  }

  void Serve() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !offers_.empty(); });
        job = std::move(offers_.front());
        offers_.pop_front();
      }
      job->Drain();
    }
  }

  const size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> offers_;
};

}  // namespace

void ParallelFor(size_t count, size_t max_threads, const std::function<void(size_t)>& work) {
  size_t threads = std::min(max_threads, count / kItemsPerThread);
  Pool* pool = threads > 1 ? &Pool::Instance() : nullptr;
  size_t helpers = pool ? std::min(threads - 1, pool->size()) : 0;
  auto job = std::make_shared<Job>();
  job->count = count;
  job->work = &work;
  if (helpers == 0) {
    job->Drain();
    if (job->failure) std::rethrow_exception(job->failure);
    return;
  }
  pool->Offer(job, helpers);
  job->Drain();
  {
    std::unique_lock<std::mutex> lock(job->mutex);
    job->all_finished.wait(lock, [&] { return job->finished == job->count; });
  }
  pool->Withdraw(job);
  if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace vtr::util
