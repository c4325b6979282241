#include "tools/suite/run_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vtr::suite_tool {
namespace {

// The write end of the pipe the handler reports to: a handler can reach
// nothing but process-wide state.
volatile sig_atomic_t report_fd = -1;
struct sigaction saved_int, saved_term;

void OnSignal(int sig) {
  int saved_errno = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a wake-up for the watcher.
  if (report_fd >= 0) (void)!::write(report_fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

StopOnSignals::StopOnSignals(util::ContextPtr context) : context_(std::move(context)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  report_fd = pipe_[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // The first signal only: the next one ends the process as usual.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, &saved_int);
  sigaction(SIGTERM, &action, &saved_term);
  watcher_ = std::thread([this] { Watch(); });
}

StopOnSignals::~StopOnSignals() {
  if (!watcher_.joinable()) return;
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGTERM, &saved_term, nullptr);
  unsigned char done = 0;
  (void)!::write(pipe_[1], &done, 1);  // a full pipe wakes the watcher as well
  watcher_.join();
  report_fd = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopOnSignals::Watch() {
  while (true) {
    unsigned char byte = 0;
    ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (signal_ == 0) {
      signal_ = byte;
      context_->Cancel();
    }
  }
}

}  // namespace vtr::suite_tool
