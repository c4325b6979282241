#include "runner/verify/expr_functions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "execer/execer.h"
#include "expr/expr.h"
#include "golang/duration.h"
#include "net/client_options.h"
#include "net/transport.h"
#include "runner/verify/json_decode.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

void SleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return;
  std::this_thread::sleep_for(duration);
}

// One GET of `url` (net::kHttpReadyOptions), its body read when
// `read_body`. Failures are those of the request, the transport or the
// body's transfer; any status is an answer.
Result<net::Answer> Get(const std::string& url, bool read_body) {
  net::Options options = net::kHttpReadyOptions;
  // Without a check the status is all that counts.
  if (!read_body) options.want_body = [](const net::HeaderMap&) { return false; };
  // Never deleted, so no destructor runs at process exit while another thread may still be
  // sending.
  static net::Transport* transport = new net::Transport();
  Result<net::Answer> answer = transport->Send({.url = url}, options);
  if (!answer.ok()) return net::RequestFailed("GET", url, answer.error());
  return answer;
}

// Whether the check expression holds over an answered body; an error ends
// the wait. Not ready is false.
Result<bool> Check(const std::string& check, const std::string& body) {
  Result<json> object = DecodeJsonObject(body);
  if (!object.ok()) {
    util::Logf("failed to unmarshal the response data: %v\n", object.error());
    return object.error();
  }
  json env = object->is_object() ? std::move(*object) : json::object();
  // The right side is copied before the member is inserted, so "data" holds the body without a
  // nested copy of itself. For {"status":"ok"} both status and data.status work; a "data" member
  // of the body's own is then reached as data.data.
  env["data"] = env;
  Result<expr::Program> program = expr::Compile(check, env);
  if (!program.ok()) {
    util::Logf("failed to compile: %s, %v\n", check, program.error());
    return program.error();
  }
  Result<json> value = expr::Run(*program, env);
  if (!value.ok()) {
    util::Logf("failed to Run: %s, %v\n", check, value.error());
    return value.error();
  }
  // There is no truthiness: a number, text or null ends the wait with an error instead of counting
  // as not ready.
  if (!value->is_boolean()) return Error(util::Sprintf("the result of %s should be a bool", check));
  return value->get<bool>();
}

}  // namespace

Result<json> ExprFuncSleep(const std::vector<json>& args) {
  if (args.empty()) return Error("the duration param is required");
  const json& arg = args[0];
  if (arg.is_string()) {
    Result<std::chrono::nanoseconds> duration = golang::ParseDuration(arg.get<std::string>());
    if (!duration.ok()) return duration.error();
    SleepFor(*duration);
  } else if (arg.is_number_unsigned() || arg.is_number_integer()) {
    // Seconds; counts past what a duration holds sleep as long as one can.
    using std::chrono::nanoseconds;
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000;
    if (arg.is_number_unsigned()) {
      uint64_t s = arg.get<uint64_t>();
      SleepFor(s > static_cast<uint64_t>(kMaxSeconds) ? nanoseconds::max()
                                                      : std::chrono::seconds(s));
    } else {
      int64_t s = arg.get<int64_t>();
      SleepFor(s > kMaxSeconds ? nanoseconds::max() : nanoseconds(std::chrono::seconds(s)));
    }
  }
  return json(nullptr);
}

Result<json> ExprFuncHTTPReady(const std::vector<json>& args) {
  if (args.size() < 2) return Error("usage: api retry");
  if (!args[0].is_string()) return Error("the API param should be a string");
  if (!args[1].is_number_integer()) return Error("the retry param should be a integer");
  const std::string api = args[0].get<std::string>();
  // Clamped because a huge unsigned count would become negative in the cast, and the loop would
  // then make no request.
  const int64_t retry = args[1].is_number_unsigned()
                            ? static_cast<int64_t>(std::min<uint64_t>(
                                  args[1].get<uint64_t>(),
                                  static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                            : args[1].get<int64_t>();
  const bool has_check = args.size() > 2;
  // A count of zero or less sends nothing and goes straight to the final error. A failed request
  // or a status other than 200 only uses up an attempt; its cause is not returned.
  for (int64_t attempt = 0; attempt < retry; ++attempt) {
    Result<net::Answer> answer = Get(api, has_check);
    if (answer.ok() && answer->status_code == 200) {
      if (!has_check) return json(nullptr);
      util::Logln("checking the response");
      if (!args[2].is_string()) return Error("the check param should be a string");
      Result<bool> ready = Check(args[2].get<std::string>(), answer->body);
      // An error from the check ends the wait, whereas a false result falls through to the pause
      // and another attempt.
      if (!ready.ok()) return ready.error();
      if (*ready) return json(nullptr);
    }
    util::Logln("waiting for", api);
    // The last unsuccessful attempt is followed by a pause as well, so 3 failed tries take at
    // least 3 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return Error(util::Sprintf("failed to wait for the API ready in %d times", retry));
}

Result<json> ExprFuncCommand(const std::vector<json>& args) {
  if (args.empty()) return Error("the command param is required");
  if (!args[0].is_string()) return Error("the command param should be a string");
  static execer::Execer* shell = execer::NewDefaultExecer().release();
  execer::Output out = shell->Command("sh", {"-c", args[0].get<std::string>()});
  // On failure only the status is returned; text the command printed is dropped.
  if (!out.status.ok()) return out.status.error();
  if (out.text.empty()) return json(nullptr);
  return json(std::move(out.text));
}

Result<json> ExprFuncWriteFile(const std::vector<json>& args) {
  if (args.size() < 2) return Error("usage: path content");
  if (!args[0].is_string()) return Error("the path param should be a string");
  if (!args[1].is_string()) return Error("the content param should be a string");
  const std::string& path = args[0].get_ref<const std::string&>();
  const std::string& content = args[1].get_ref<const std::string&>();
  // Truncation happens at open, so the old content is gone even if a later write fails. O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile by other threads.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4. Empty content skips the loop and leaves an empty file.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Error(util::Sprintf("write %s: %s", path, util::ErrnoText(err)));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Error(util::Sprintf("close %s: %s", path, util::ErrnoText(errno)));
  return json(nullptr);
}

Status RegisterExprFunctions() {
  const std::pair<const char*, expr::DynamicFunction> kFunctions[] = {
      {"sleep", ExprFuncSleep},
      {"httpReady", ExprFuncHTTPReady},
      {"command", ExprFuncCommand},
      {"writeFile", ExprFuncWriteFile},
  };
  for (const auto& [name, fn] : kFunctions) {
    // Stops at the first refusal; functions added before it stay registered.
    if (Status added = expr::RegisterFunction(name, fn); !added.ok()) return added;
  }
  return Ok();
}

}  // namespace vtr::runner::verify
