// Waiting in tests: for the event itself (a banner line, a port accepting,
// a file appearing, a process ending), never for a fixed time, with a bound
// generous enough for a busy two-core machine.
//
//   ASSERT_TRUE(WaitForFile(dir + "/in-push", &server.process()));
//
// A wait tied to a child process fails at once when that process has
// already ended, and quotes its standard error, so a crash is reported as a
// crash and not as a slow start.
#ifndef VTR_TESTS_SUPPORT_WAIT_H_
#define VTR_TESTS_SUPPORT_WAIT_H_

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vtr::testing_support {

class ChildProcess;

// How long a test waits for something that takes well under a second on an
// idle machine. A passing test waits only as long as the event takes.
inline constexpr std::chrono::milliseconds kEventTimeout = std::chrono::seconds(120);

// Polls `ready` until it holds. Fails, saying it waited for `what`, after
// `timeout`, or at once when `child` is given and has ended.
::testing::AssertionResult WaitUntil(std::string_view what, const std::function<bool()>& ready,
                                     ChildProcess* child = nullptr,
                                     std::chrono::milliseconds timeout = kEventTimeout);

// Until a TCP connection to 127.0.0.1:`port` is accepted.
::testing::AssertionResult WaitForPort(int port, ChildProcess* child = nullptr,
                                       std::chrono::milliseconds timeout = kEventTimeout);

// Until a TCP connection to `address`:`port` (a loopback address) is accepted.
::testing::AssertionResult WaitForAddress(const std::string& address, int port,
                                          ChildProcess* child = nullptr,
                                          std::chrono::milliseconds timeout = kEventTimeout);

// Until `path` exists.
::testing::AssertionResult WaitForFile(const std::string& path, ChildProcess* child = nullptr,
                                       std::chrono::milliseconds timeout = kEventTimeout);

// Until a file written now gets a modification time later than `mtime`
// (the file system's clock has passed it). Writes the file `probe`, which
// must be on the file system in question.
::testing::AssertionResult WaitForFileClockPast(const timespec& mtime, const std::string& probe,
                                                std::chrono::milliseconds timeout = kEventTimeout);

// The latest modification time of `path` and, for a directory, of the
// files below it.
timespec NewestModificationTime(const std::string& path);

// Whether a TCP connection to `address`:`port` is accepted now.
bool Accepting(int port, const std::string& address = "127.0.0.1");

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_WAIT_H_
