/*
 * Turns waiting into one polling loop, WaitUntil, to which the port, file and clock waits each
 * pass a condition and a description for the failure message. The loop checks the condition first,
 * then whether the child has ended, then the deadline. The file time helpers let a test wait until
 * a new write is sure to get a later time than earlier ones.
 */
#include "support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/process.h"

namespace vtr::testing_support {
namespace {

// Strict: equal times are not later, so a clock wait goes on until the time really differs.
bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

}  // namespace

::testing::AssertionResult WaitUntil(std::string_view what, const std::function<bool()>& ready,
                                     ChildProcess* child, std::chrono::milliseconds timeout) {
  // The steady clock keeps the timeout unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a condition that already holds succeeds even with a zero
    // timeout.
    if (ready()) return ::testing::AssertionSuccess();
    if (child != nullptr && child->ExitStatus()) {
      // The event may have come just before the end.
      child->AwaitOutput(std::chrono::seconds(5));
      if (ready()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << child->EndedBefore(what);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Whole seconds, rounded down: a timeout of 1500 ms is reported as 1 s.
      auto failure = ::testing::AssertionFailure()
                     << "waited " << timeout.count() / 1000 << " s for " << what;
      if (child != nullptr)
        failure << "; standard error of " << child->name() << ":\n" << child->Stderr();
      return failure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Makes a real connection and closes it at once, so the server under test sees one short
// connection for each successful probe.
bool Accepting(int port, const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

::testing::AssertionResult WaitForPort(int port, ChildProcess* child,
                                       std::chrono::milliseconds timeout) {
  return WaitForAddress("127.0.0.1", port, child, timeout);
}

::testing::AssertionResult WaitForAddress(const std::string& address, int port, ChildProcess* child,
                                          std::chrono::milliseconds timeout) {
  return WaitUntil(
      address + ":" + std::to_string(port) + " to accept connections",
      [&address, port] { return Accepting(port, address); }, child, timeout);
}

::testing::AssertionResult WaitForFile(const std::string& path, ChildProcess* child,
                                       std::chrono::milliseconds timeout) {
  return WaitUntil(
      path + " to appear",
      [&path] {
        // With an error code, a failed lookup counts as not there yet and polling goes on, where
        // the other overload would throw.
        std::error_code ec;
        return std::filesystem::exists(path, ec);
      },
      child, timeout);
}

timespec NewestModificationTime(const std::string& path) {
  // Stays zero when nothing can be read, for example when `path` does not exist.
  timespec newest{};
  auto consider = [&](const std::filesystem::path& p) {
    struct stat st;
    // lstat takes a symbolic link's own time, not its target's.
    if (::lstat(p.c_str(), &st) == 0 && Later(st.st_mtim, newest)) newest = st.st_mtim;
  };
  consider(path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    // Subdirectories count as well as files, so adding or removing an entry shows through its
    // directory's time.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
      consider(entry.path());
    }
  }
  return newest;
}

::testing::AssertionResult WaitForFileClockPast(const timespec& mtime, const std::string& probe,
                                                std::chrono::milliseconds timeout) {
  return WaitUntil(
      "the file system's clock to pass " + std::to_string(mtime.tv_sec) + "." +
          std::to_string(mtime.tv_nsec),
      [&] {
        // Written anew on each poll, because the probe's time moves only when it is written.
        WriteFile(probe, "");
        struct stat st;
        return ::lstat(probe.c_str(), &st) == 0 && Later(st.st_mtim, mtime);
      },
      nullptr, timeout);
}

}  // namespace vtr::testing_support
