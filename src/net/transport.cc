/*
 * Runs HTTP exchanges on libcurl and turns what its callbacks collect into an Answer or an Error.
 * Transport::Send picks or creates the handles for its connection mode, then Perform sets them up,
 * runs the transfer and sorts its outcome. While libcurl works, a Transfer on Perform's stack
 * gathers status, fields and body, and decides at the first body bytes how much of the body to
 * take. Cancellable requests, and those of a kKept transport, go through RunOnMulti, where a Waker
 * lets another thread end the wait. Pointers handed to libcurl must stay valid until the transfer
 * has ended.
 */
#include "net/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "util/format.h"

namespace vtr::net {
namespace {

// A redirect's own body is read past up to this size (Redirects::kToCaller),
// then the connection is given up instead.
constexpr size_t kMaxDiscardedBody = 64 * 1024;

// Each Transport constructor calls this before it makes a handle; call_once keeps transports
// created at the same moment on different threads from initialising libcurl twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Statuses such as 300 and 304 are not counted, so their answers are treated like any other.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `name` must already be in canonical form: only the header's own keys are converted before the
// comparison, so "user-agent" in the request matches "User-Agent" here.
bool Names(const std::vector<std::pair<std::string, std::string>>& header, std::string_view name) {
  for (const auto& [key, value] : header) {
    if (CanonicalHeaderKey(key) == name) return true;
  }
  return false;
}

// A variable set to an empty value counts as unset, so callers can test the pointer alone.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The result is a view into `text`; a text of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Wakes a transfer waiting on a multi handle, from the thread that ends the
// call's context. Shared with that callback, which may outlive the wait.
struct Waker {
  std::mutex mutex;
  // Read and cleared under `mutex`. Wake holds the lock across the libcurl call, so once Forget
  // has returned no thread is still using the handle and it can be cleaned up.
  CURLM* multi = nullptr;  // none once the wait is over

  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex);
    multi = nullptr;
  }
};

// What one transfer collects, from libcurl's callbacks.
struct Transfer {
  // Chosen once, when the first body bytes arrive, and kept for the rest of the transfer; an
  // answer without a body leaves it at kUndecided.
  enum class Mode { kUndecided, kCollect, kDiscard, kExcerpt, kStop };

  const Options* options = nullptr;
  int status = 0;
  bool fields_done = false;  // the final answer's fields arrived
  HeaderMap header;
  Mode mode = Mode::kUndecided;
  std::string body;
  size_t discarded = 0;
  bool excerpt_cut = false;
  bool too_large = false;
  std::string head;  // the request head going out, Options::request_head

  // libcurl's debug output: only the request head is kept, which may come
  // in pieces; it is complete at its empty line.
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto* t = static_cast<Transfer*>(self);
    t->head.append(data, size);
    // Clearing after each complete head keeps the requests apart when one transfer sends several,
    // as when redirects are followed. The callback can be called unchecked because Perform
    // installs OnDebug only when request_head is set.
    if (t->head.ends_with("\r\n\r\n")) {
      t->options->request_head(t->head);
      t->head.clear();
    }
    return 0;
  }
  bool stopped_by_us = false;

  // Whether this answer is a redirect the caller follows itself.
  bool LeftToCaller() const {
    // A redirect status without a Location field gives the caller nothing to follow, so it passes
    // as an ordinary answer and its body is read or not as want_body decides.
    return options->redirects == Redirects::kToCaller && IsRedirect(status) &&
           header.count("Location");
  }
  bool Wanted() const { return !options->want_body || options->want_body(header); }

  // Header lines of every answer arrive here (redirects libcurl follows and
  // interim answers included); a status line starts a new answer, so only
  // the final answer's fields remain.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    // Every path returns the full byte count, also for lines that are skipped: any other number
    // would make libcurl abort the transfer. The data is not null-terminated, hence the view with
    // an explicit length.
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->header.clear();
      t->fields_done = false;
      size_t space = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2
      // 404" both give 404. A status line without a space gives 0.
      t->status = space == std::string_view::npos
                      ? 0
                      : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return size * count;
    }
    if (line.empty()) {
      // Interim answers (1xx) end with an empty line too, but do not count: a failure after a 100
      // and before the real answer must still fail the request, even with partial_answers.
      if (t->status >= 200) t->fields_done = true;
      return size * count;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    t->header[CanonicalHeaderKey(line.substr(0, colon))].emplace_back(
        TrimBlanks(line.substr(colon + 1)));
    return size * count;
  }

  // Takes the body piece by piece. Returning `n` asks for more; leaving the switch means enough
  // was read and ends the transfer, with stopped_by_us telling Perform that this was no failure.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->mode == Mode::kUndecided) {
      if (t->LeftToCaller()) {
        t->mode = Mode::kDiscard;
      } else if (t->Wanted()) {
        t->mode = Mode::kCollect;
      } else {
        t->mode = t->options->body_excerpt > 0 ? Mode::kExcerpt : Mode::kStop;
      }
    }
    switch (t->mode) {
      case Mode::kCollect: {
        size_t limit = t->options->max_body;
        // With max_body 10 and pieces of 8 and 5 bytes, the second adds 2 bytes and sets
        // too_large. A body of exactly 10 bytes passes as complete, since no further piece
        // arrives.
        if (limit == 0 || t->body.size() + n <= limit) {
          t->body.append(data, n);
          return n;
        }
        t->body.append(data, limit - t->body.size());
        t->too_large = true;
        break;
      }
      case Mode::kExcerpt: {
        // A body that just fills the excerpt does not end the transfer; only a byte beyond it
        // does. With body_excerpt 10 and pieces of 6 and 6, the second leaves 4 of its bytes and
        // sets excerpt_cut.
        size_t room = t->options->body_excerpt - t->body.size();
        t->body.append(data, std::min(n, room));
        if (n <= room) return n;
        t->excerpt_cut = true;
        break;
      }
      case Mode::kDiscard:
        t->discarded += n;
        // Reading a short redirect body to its end leaves the connection usable for the next
        // request; a longer one costs more than a new connection is worth, so the transfer is
        // ended.
        if (t->discarded <= kMaxDiscardedBody) return n;
        break;
      default: break;
    }
    t->stopped_by_us = true;
    return 0;  // ends the transfer
  }
};

// The method, body and fields of `request`. Answers the field list, which
// the caller frees after the transfer.
curl_slist* SetRequest(CURL* c, const Request& request, const Options& options) {
  const std::string& method = request.method;
  // These three methods announce a body even when the request has none, so an empty one is sent
  // with length 0.
  bool sends_body =
      request.body.has_value() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !sends_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    // Replaces only the word in the request line. Whether a body goes out is settled by the
    // POSTFIELDS options below: PUT, or GET with a body, is sent as a POST under another name,
    // while DELETE without one behaves like GET.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // libcurl keeps the pointer given as POSTFIELDS and does not copy the bytes, so the empty body
  // has to outlive this function; a real body lives in `request`, which outlives the transfer.
  static const std::string kNoBody;
  const std::string& body = request.body ? *request.body : kNoBody;
  if (sends_body && method != "HEAD") {
    // The explicit size lets a body hold zero bytes; without it libcurl would measure the body as
    // a C string.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  }

  curl_slist* fields = nullptr;
  std::string line;
  for (const auto& [name, value] : request.header) {
    // A different length would break the framing of the connection.
    if (CanonicalHeaderKey(name) == "Content-Length") continue;
    line.assign(name);
    if (value.empty()) {
      line += ";";  // libcurl's form for a field with an empty value
    } else {
      line += ": ";
      line += value;
    }
    fields = curl_slist_append(fields, line.c_str());
  }
  if (options.only_named_fields) {
    // A name followed by a colon and nothing else tells libcurl to leave out the field it would
    // add itself. Fields the request names are already in the list and stay.
    if (!Names(request.header, "Expect")) fields = curl_slist_append(fields, "Expect:");
    if (!Names(request.header, "Content-Type")) {
      fields = curl_slist_append(fields, "Content-Type:");
    }
  }
  if (!options.user_agent.empty() && !Names(request.header, "User-Agent")) {
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (fields != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields);
  return fields;
}

// Everything Options decides but the body.
void SetConnection(CURL* c, const Options& options) {
  // Keeps libcurl from using signals for its time limits, which would disturb a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options.redirects == Redirects::kFollowed) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // Zero limits are left unset, so libcurl's own defaults hold: none for the whole exchange, 300
  // seconds for connecting.
  if (options.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
  }
  if (options.proxy == Proxy::kGiven) {
    curl_easy_setopt(c, CURLOPT_PROXY, options.proxy_url.c_str());
    if (!options.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy.c_str());
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L);
  // 2 makes libcurl check that the certificate was issued for the host asked for; VERIFYPEER above
  // checks only that a trusted authority signed it.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L);
  if (options.ca_bundle_from_environment) {
    // CURL_CA_BUNDLE wins when both variables are set. The ca_file and ca_path options are applied
    // after this block, because a later setting replaces an earlier one.
    const char* bundle = Env("CURL_CA_BUNDLE") ? Env("CURL_CA_BUNDLE") : Env("SSL_CERT_FILE");
    if (bundle) curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
    if (const char* dir = Env("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  }
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.ca_path.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, options.ca_path.c_str());
  // OnBody then receives decoded bytes, so max_body and body_excerpt count the decoded size, not
  // what crossed the network.
  if (options.decode_compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
}

// Must run while `c` still holds the state of the failed transfer, since the system's error number
// is read from it. The error buffer is preferred as it is more specific; libcurl may leave it
// empty, and then the general text for the code is used.
Failure Classify(CURL* c, CURLcode result, const char* error) {
  Failure failure;
  failure.message = error[0] ? std::string(error) : curl_easy_strerror(result);
  switch (result) {
    case CURLE_COULDNT_CONNECT: {
      failure.kind = Failure::Kind::kConnect;
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      failure.os_errno = static_cast<int>(os_errno);
      break;
    }
    case CURLE_COULDNT_RESOLVE_HOST: failure.kind = Failure::Kind::kResolve; break;
    case CURLE_PEER_FAILED_VERIFICATION: failure.kind = Failure::Kind::kCertificate; break;
    case CURLE_PARTIAL_FILE: failure.kind = Failure::Kind::kTruncated; break;
    case CURLE_GOT_NOTHING: failure.kind = Failure::Kind::kEmptyReply; break;
    default: break;
  }
  return failure;
}

// How a transfer on a multi handle ended, when not by libcurl's result.
struct MultiEnd {
  bool cancelled = false;  // the context ended first
  std::string failure;     // the multi interface's words
};

// Runs the transfer of `c` on `multi`, woken at once when `context` ends.
CURLcode RunOnMulti(CURLM* multi, CURL* c, const std::shared_ptr<Waker>& waker,
                    const util::ContextPtr& context, const std::function<bool()>& stop,
                    MultiEnd* end) {
  // Stays CURLE_OK when the loop ends by cancellation or a multi failure, so a caller has to look
  // at `end` before trusting the result.
  CURLcode result = CURLE_OK;
  uint64_t watch = 0;
  // The callback holds its own reference to the waker, so it stays valid even if it runs after
  // this function has returned.
  if (context) watch = context->OnDone([waker] { waker->Wake(); });
  for (bool done = false; !done;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      end->failure = curl_multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
        done = true;
        result = msg->data.result;
      }
    }
    // Tested before cancellation: a transfer that finished in the same round keeps its result even
    // if the context has just ended.
    if (done) break;
    if ((context && context->Done()) || (stop && stop())) {
      end->cancelled = true;
      break;
    }
    // A wakeup sent before the wait begins makes this call return at once, so a context ending
    // just after the check above is not missed. Nothing wakes the wait for `stop`, so it is polled
    // every 50 ms; otherwise the wait lasts at most a second before the loop looks again.
    mc = curl_multi_poll(multi, nullptr, 0, stop ? 50 : 1000, nullptr);
    if (mc != CURLM_OK) {
      end->failure = curl_multi_strerror(mc);
      break;
    }
  }
  if (context) context->RemoveOnDone(watch);
  // Also aborts a transfer still under way. The easy handle has to leave the multi handle before
  // it is added again for the next request or cleaned up.
  curl_multi_remove_handle(multi, c);
  return result;
}

// Sends `request` on `c`, a fresh or reset handle; on `multi` when given
// (its transfers are woken through `waker`), else on the handle alone.
Result<Answer> Perform(CURL* c, CURLM* multi, const std::shared_ptr<Waker>& waker,
                       const Request& request, const Options& options) {
  Transfer transfer;
  transfer.options = &options;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (options.request_head) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }
  SetConnection(c, options);
  curl_slist* fields = SetRequest(c, request, options);

  CURLcode result = CURLE_OK;
  MultiEnd end;
  // curl_easy_perform blocks to the end without looking at context or stop; Send passes no multi
  // handle only when neither is set.
  if (multi == nullptr) {
    result = curl_easy_perform(c);
  } else if (curl_multi_add_handle(multi, c) != CURLM_OK) {
    curl_slist_free_all(fields);
    return Error("cannot start an HTTP transfer");
  } else {
    result = RunOnMulti(multi, c, waker, options.context, options.stop, &end);
  }
  // libcurl reads the list during the transfer without copying it, so it is freed only here, or on
  // the early return above.
  curl_slist_free_all(fields);

  std::optional<std::string> cause;
  if (end.cancelled) {
    // When `stop` ended the transfer there may be no context, or one that has not ended, so the
    // fixed words are used.
    cause = options.context && options.context->Done() ? options.context->Err().error().message()
                                                       : "context canceled";
  } else if (!end.failure.empty()) {
    // Ending a body on purpose makes libcurl report a write error; stopped_by_us sets that apart
    // from a real failure.
    cause = end.failure;
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stopped_by_us)) {
    Failure failure = Classify(c, result, error);
    cause = options.describe_failure ? options.describe_failure(failure) : failure.message;
  }
  // A connection lost halfway through a body gives an Answer with body_error under
  // partial_answers; one lost before the fields were complete is an Error either way.
  if (cause && (!transfer.fields_done || !options.partial_answers)) return Error(*cause);

  Answer answer;
  if (cause) answer.body_error = Error(*cause);
  answer.status_code = transfer.status;
  // Both decisions read the collected fields, so they come before the header is moved out.
  // want_body is called again here, even when no body bytes came, and has to decide as it did in
  // OnBody, or the bytes would land in the wrong member.
  bool redirect = transfer.LeftToCaller();
  answer.body_read = !redirect && transfer.Wanted();
  answer.body_too_large = transfer.too_large;
  answer.header = std::move(transfer.header);
  if (answer.body_read) {
    answer.body = std::move(transfer.body);
  } else if (!redirect) {
    answer.excerpt = std::move(transfer.body);
    answer.excerpt_cut = transfer.excerpt_cut;
  }
  if (redirect) {
    char* target = nullptr;
    // The string belongs to the handle, so it is copied into the answer before the handle is reset
    // or cleaned up.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    if (target != nullptr) answer.redirect_url = target;
  }
  return answer;
}

// `data` names the kind of shared state and serves as the index into Handles::share_locks, which
// has a mutex for each kind. The kind of access is ignored: readers exclude each other too.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* locks) {
  static_cast<std::mutex*>(locks)[data].unlock();
}

}  // namespace

struct Transport::Handles {
  Connections connections = Connections::kNotKept;
  // kKept: the one handle, its multi handle, and the lock that makes its
  // requests take turns.
  std::mutex turn;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  // kShared: what the requests share, with the locks libcurl asks for.
  CURLSH* share = nullptr;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
};

// A handle that cannot be created for kKept stays null and is reported by Send. kNotKept prepares
// nothing here, as each request makes its own handles.
Transport::Transport(Connections connections) : handles_(std::make_unique<Handles>()) {
  GlobalInit();
  Handles& h = *handles_;
  h.connections = connections;
  if (connections == Connections::kKept) {
    h.multi = curl_multi_init();
    h.easy = curl_easy_init();
    h.waker->multi = h.multi;
  } else if (connections == Connections::kShared) {
    h.share = curl_share_init();
    curl_share_setopt(h.share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(h.share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(h.share, CURLSHOPT_USERDATA, h.share_locks);
    curl_share_setopt(h.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(h.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(h.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

Transport::~Transport() {
  Handles& h = *handles_;
  // The waker is detached first, so a late callback finds no handle to wake. The share goes last
  // because libcurl refuses to free one that a handle still uses.
  h.waker->Forget();
  if (h.easy) curl_easy_cleanup(h.easy);
  if (h.multi) curl_multi_cleanup(h.multi);
  if (h.share) curl_share_cleanup(h.share);
}

Result<Answer> Transport::Send(const Request& request, const Options& options) {
  Handles& h = *handles_;
  if (h.connections == Connections::kKept) {
    // Held for the whole transfer, since an easy handle can serve only one at a time. The context
    // is checked after the turn has come, so a call cancelled while waiting sends nothing.
    std::lock_guard<std::mutex> turn(h.turn);
    if (h.easy == nullptr || h.multi == nullptr) return Error("cannot create an HTTP transfer");
    if (options.context && options.context->Done()) return options.context->Err().error();
    // Clears the settings of the previous request, whose pointers led to objects of that call;
    // open connections survive, which is what makes keep-alive work.
    curl_easy_reset(h.easy);
    return Perform(h.easy, h.multi, h.waker, request, options);
  }
  if (options.context && options.context->Done()) return options.context->Err().error();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return Error("cannot create an HTTP transfer");
  if (h.share) curl_easy_setopt(easy.get(), CURLOPT_SHARE, h.share);
  if (!options.context && !options.stop) {
    return Perform(easy.get(), nullptr, nullptr, request, options);
  }
  // A multi handle of its own, so that the context's end wakes the wait.
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi) return Error("cannot create an HTTP transfer");
  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  Result<Answer> answer = Perform(easy.get(), multi.get(), waker, request, options);
  // Must come before `multi` is destroyed on return, because a callback of the context may still
  // hold the waker.
  waker->Forget();
  return answer;
}

Error RequestFailed(const std::string& method, const std::string& url, const Error& cause) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    op.push_back(i == 0 ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)
                        : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c));
  }
  return Error(util::Sprintf("%s %q: %s", op, url, cause.message()));
}

}  // namespace vtr::net
