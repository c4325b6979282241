/*
 * Puts a pipe in place of a file descriptor and runs a thread that masks what comes through and
 * writes it to the saved original. The constructor sets up the descriptors before it starts
 * Forward. The destructor flushes, restores the descriptor and joins the thread before closing
 * what it uses.
 */
#include "runner/suite_run/masked_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace vtr::runner::suite_run {
namespace {

// Continues after short writes and interrupts; on any other error the rest of the data is dropped.
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

MaskedOutput::MaskedOutput(int fd, const SecretMasker* masker) : fd_(fd), masker_(masker) {
  // Text buffered before the redirect still goes to the original destination.
  std::fflush(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(pipe_fds[1], fd) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return;
  }
  ::close(pipe_fds[1]);
  // Set only once the redirect has worked, so after a failure active() is false and the destructor
  // does nothing.
  saved_ = saved;
  read_end_ = pipe_fds[0];
  thread_ = std::thread([this] { Forward(); });
}

MaskedOutput::~MaskedOutput() {
  if (!active()) return;
  // Must precede the dup2 below, or buffered text would bypass the mask.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::dup2(saved_, fd_);  // closes this process's write end of the pipe
  stopping_ = true;
  thread_.join();
  ::close(read_end_);
  ::close(saved_);
}

void MaskedOutput::Forward() {
  std::string pending;
  char buffer[16384];
  std::chrono::steady_clock::time_point give_up{};
  while (true) {
    if (stopping_) {
      // A program that outlived the run may keep the pipe open and busy.
      auto now = std::chrono::steady_clock::now();
      // The zero time point means the one-second limit has not started.
      if (give_up == std::chrono::steady_clock::time_point{})
        give_up = now + std::chrono::seconds(1);
      if (now > give_up) break;
    }
    pollfd p{read_end_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Nothing more is coming soon: let out what waited for a follow-up.
      if (stopping_) break;
      // The final flag releases held-back text, so a prompt without a line end still appears.
      WriteAll(saved_, masker_->MaskStream(&pending, "", true));
      continue;
    }
    ssize_t n = ::read(read_end_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer is gone
    WriteAll(saved_, masker_->MaskStream(&pending, std::string_view(buffer, n), false));
  }
  WriteAll(saved_, masker_->MaskStream(&pending, "", true));
}

}  // namespace vtr::runner::suite_run
