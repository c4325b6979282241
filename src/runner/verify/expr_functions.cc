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
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "execer/execer.h"
#include "expr/expr.h"
#include "runner/verify/json_decode.h"
#include "util/duration.h"
#include "util/format.h"
#include "util/log.h"
#include "util/errno_text.h"

namespace vtr::runner {
namespace {

using nlohmann::json;

void SleepFor(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return;
  std::this_thread::sleep_for(duration);
}

// --- httpReady's requests -------------------------------------------------

struct Answer {
  long status = 0;
  std::string body;
};

struct Transfer {
  bool read_body = false;
  bool stopped = false;  // the body was not wanted
  std::string* body = nullptr;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->read_body) {
    transfer->stopped = true;
    return 0;  // ends the transfer: the status is all that counts
  }
  transfer->body->append(data, size * count);
  return size * count;
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// One GET of `url`. Failures are those of the request, the transport or
// the body's transfer; any status is an answer.
Result<Answer> Get(const std::string& url, bool read_body) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (curl == nullptr) return Error(util::Sprintf("Get %q: cannot create a request", url));
  Answer answer;
  Transfer transfer{read_body, false, &answer.body};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = Env("CURL_CA_BUNDLE") ? Env("CURL_CA_BUNDLE") : Env("SSL_CERT_FILE")) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }
  if (const char* dir = Env("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped)) {
    std::string reason = error[0] ? error : curl_easy_strerror(code);
    return Error(util::Sprintf("Get %q: %s", url, reason));
  }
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
  if (!value->is_boolean()) return Error(util::Sprintf("the result of %s should be a bool", check));
  return value->get<bool>();
}

}  // namespace

Result<json> ExprFuncSleep(const std::vector<json>& args) {
  if (args.empty()) return Error("the duration param is required");
  const json& arg = args[0];
  if (arg.is_string()) {
    Result<std::chrono::nanoseconds> duration = util::ParseDuration(arg.get<std::string>());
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
  const int64_t retry = args[1].is_number_unsigned()
                            ? static_cast<int64_t>(std::min<uint64_t>(
                                  args[1].get<uint64_t>(),
                                  static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                            : args[1].get<int64_t>();
  const bool has_check = args.size() > 2;
  for (int64_t attempt = 0; attempt < retry; ++attempt) {
    Result<Answer> answer = Get(api, has_check);
    if (answer.ok() && answer->status == 200) {
      if (!has_check) return json(nullptr);
      util::Logln("checking the response");
      if (!args[2].is_string()) return Error("the check param should be a string");
      Result<bool> ready = Check(args[2].get<std::string>(), answer->body);
      if (!ready.ok()) return ready.error();
      if (*ready) return json(nullptr);
    }
    util::Logln("waiting for", api);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return Error(util::Sprintf("failed to wait for the API ready in %d times", retry));
}

Result<json> ExprFuncCommand(const std::vector<json>& args) {
  if (args.empty()) return Error("the command param is required");
  if (!args[0].is_string()) return Error("the command param should be a string");
  static execer::Execer* shell = execer::NewDefaultExecer().release();
  execer::Output out = shell->Command("sh", {"-c", args[0].get<std::string>()});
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error(util::Sprintf("write %s: %s", path, util::ErrnoText(err)));
    }
    done += static_cast<size_t>(n);
  }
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
    if (Status added = expr::RegisterFunction(name, fn); !added.ok()) return added;
  }
  return Ok();
}

}  // namespace vtr::runner
