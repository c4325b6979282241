// A fixed set of threads that run the calls the server answers through
// gRPC's callback API, whose own threads must never block on git, locks or
// disks. However many calls arrive, at most `threads` run at once; the
// others wait in order of arrival.
//
// Thread safety: Submit may be called from any thread.
#ifndef VTR_GITSTORE_WORK_POOL_H_
#define VTR_GITSTORE_WORK_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vtr::gitstore {

class WorkPool {
 public:
  explicit WorkPool(size_t threads);
  // Runs what is still queued, then joins the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Submit(std::function<void()> work);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_WORK_POOL_H_
