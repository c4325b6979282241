#include "runner/http/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/format.h"

namespace vtr::runner::http {
namespace {

constexpr int kMaxRedirects = 10;
// A redirect's own body is read past up to this size, then the connection
// is given up instead.
constexpr size_t kMaxDiscardedBody = 64 * 1024;
constexpr const char* kUserAgent = "vtr-http-runner/1.0";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ValidFieldValue(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// "Get", "Post", ...: how failures name the method.
std::string Op(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasField(const std::vector<std::pair<std::string, std::string>>& header,
              std::string_view name) {
  for (const auto& [key, value] : header) {
    if (apispec::CanonicalHeaderKey(key) == name) return true;
  }
  return false;
}

std::string Getenv(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value ? value : "";
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(buf, kLoopback, 16) == 0;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The proxy the environment names for `url`, or empty text for none.
std::string EnvironmentProxy(const URL& url) {
  if (IsLoopback(Lower(url.Hostname()))) return "";
  if (url.scheme == "https") return Getenv("HTTPS_PROXY", "https_proxy");
  // A CGI program cannot trust HTTP_PROXY: the client may set it.
  if (std::getenv("REQUEST_METHOD") != nullptr) return Getenv("http_proxy", "http_proxy");
  return Getenv("HTTP_PROXY", "http_proxy");
}

std::string HostPort(const URL& url) {
  std::string host = Lower(url.Hostname());
  std::string_view written = url.host;
  size_t close = written.rfind(']');
  size_t colon = written.rfind(':');
  std::string port;
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    port = std::string(written.substr(colon + 1));
  }
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + port;
}

// Whether the fields that identify the user go along to `dest`: the same
// host and port, or a subdomain of the first request's host.
bool SameOrSubdomain(const URL& initial, const URL& dest) {
  if (HostPort(initial) == HostPort(dest)) return true;
  std::string ihost = Lower(initial.Hostname()), dhost = Lower(dest.Hostname());
  return dhost.size() > ihost.size() && dhost.ends_with("." + ihost);
}

}  // namespace

struct HttpClient::Waker {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
};

struct HttpClient::Transfer {
  enum class Mode { kUndecided, kCollect, kDiscard, kExcerpt, kStop };

  const SendOptions* options = nullptr;
  bool follow = false;
  int status = 0;
  bool fields_done = false;  // the final answer's fields arrived
  apispec::HeaderMap header;
  Mode mode = Mode::kUndecided;
  std::string body;
  size_t discarded = 0;
  bool excerpt_cut = false;
  bool stopped_by_us = false;

  bool WillFollow() const { return follow && IsRedirect(status) && header.count("Location"); }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->header.clear();
      t->fields_done = false;
      size_t space = line.find(' ');
      t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return size * count;
    }
    if (line.empty()) {
      if (t->status >= 200) t->fields_done = true;
      return size * count;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->header[apispec::CanonicalHeaderKey(line.substr(0, colon))].emplace_back(value);
    return size * count;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->mode == Mode::kUndecided) {
      if (t->WillFollow()) {
        t->mode = Mode::kDiscard;
      } else if (!t->options->want_body || t->options->want_body(t->header)) {
        t->mode = Mode::kCollect;
      } else {
        t->mode = t->options->body_excerpt > 0 ? Mode::kExcerpt : Mode::kStop;
      }
    }
    switch (t->mode) {
      case Mode::kCollect:
        t->body.append(data, n);
        return n;
      case Mode::kExcerpt: {
        size_t room = t->options->body_excerpt - t->body.size();
        t->body.append(data, std::min(n, room));
        if (n <= room) return n;
        t->excerpt_cut = true;
        break;
      }
      case Mode::kDiscard:
        t->discarded += n;
        if (t->discarded <= kMaxDiscardedBody) return n;
        break;
      default:
        break;
    }
    t->stopped_by_us = true;
    return 0;  // ends the transfer
  }
};

HttpClient::HttpClient() : waker_(std::make_shared<Waker>()) {
  GlobalInit();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  waker_->multi = static_cast<CURLM*>(multi_);
}

HttpClient::~HttpClient() {
  {
    std::lock_guard<std::mutex> lock(waker_->mutex);
    waker_->multi = nullptr;
  }
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

Result<IncomingResponse> HttpClient::Send(const OutgoingRequest& request,
                                          const SendOptions& options,
                                          const util::ContextPtr& context) {
  if (!ValidToken(request.method)) {
    return Error(util::Sprintf("net/http: invalid method %q", request.method));
  }
  OutgoingRequest current = request;
  for (int hops = 0;; ++hops) {
    auto fail = [&](const std::string& cause) {
      return Error(util::Sprintf("%s %q: %s", Op(request.method), current.url.Redacted(), cause));
    };
    const URL& url = current.url;
    if (url.scheme != "http" && url.scheme != "https") {
      return fail(util::Sprintf("unsupported protocol scheme %q", url.scheme));
    }
    if (url.host.empty() || !url.opaque.empty()) return fail("http: no Host in request URL");
    for (const auto& [name, value] : current.header) {
      if (!ValidToken(name)) return fail(util::Sprintf("net/http: invalid header field name %q", name));
      if (!ValidFieldValue(value)) {
        return fail(util::Sprintf("net/http: invalid header field value for %q", name));
      }
    }
    Result<IncomingResponse> answer = Perform(current, options, context);
    if (!answer.ok()) return fail(answer.error().message());
    if (!IsRedirect(answer->status_code) || !answer->header.count("Location")) return answer;

    char* target = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REDIRECT_URL, &target);
    std::string written = answer->header["Location"].front();
    Result<URL> next = ParseURL(target ? std::string(target) : written);
    if (!next.ok()) {
      return fail(util::Sprintf("failed to parse Location header %q: %v", written, next.error()));
    }
    int status = answer->status_code;
    OutgoingRequest follow;
    follow.url = *next;
    follow.method = current.method;
    if (((status == 301 || status == 302) && current.method == "POST") ||
        (status == 303 && current.method != "HEAD")) {
      follow.method = "GET";
    }
    if (status == 307 || status == 308) follow.body = current.body;
    bool keep_identity = SameOrSubdomain(request.url, follow.url);
    for (const auto& field : current.header) {
      std::string name = apispec::CanonicalHeaderKey(field.first);
      if (!keep_identity && (name == "Authorization" || name == "Www-Authenticate" ||
                             name == "Cookie" || name == "Cookie2")) {
        continue;
      }
      follow.header.push_back(field);
    }
    if (hops + 1 >= kMaxRedirects) {
      // Named by the Location as written, as the host tool's client does.
      return Error(util::Sprintf("%s %q: stopped after 10 redirects", Op(request.method), written));
    }
    current = std::move(follow);
  }
}

Result<IncomingResponse> HttpClient::Perform(const OutgoingRequest& request,
                                             const SendOptions& options,
                                             const util::ContextPtr& context) {
  CURL* c = static_cast<CURL*>(easy_);
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (c == nullptr || multi == nullptr) return Error("cannot create an HTTP transfer");
  if (context && context->Done()) return context->Err().error();

  curl_easy_reset(c);
  Transfer transfer;
  transfer.options = &options;
  transfer.follow = true;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string url = request.url.String();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  std::string proxy, no_proxy;
  if (options.proxy_from_environment) {
    proxy = EnvironmentProxy(request.url);
    no_proxy = Getenv("NO_PROXY", "no_proxy");
  }
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (!no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  bool verify = options.proxy_from_environment || !options.insecure;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

  // No compression is asked for on the runner's own account: the case's
  // header fields are what goes out, and the body comes back as sent.
  const std::string& method = request.method;
  bool sends_body = request.body.has_value() ||
                    method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !sends_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  static const std::string kNoBody;
  const std::string& body = request.body ? *request.body : kNoBody;
  if (sends_body && method != "HEAD") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  }

  curl_slist* fields = nullptr;
  std::string line;
  for (const auto& [name, value] : request.header) {
    // The length follows from the body; a different one would break the
    // framing of the connection.
    if (apispec::CanonicalHeaderKey(name) == "Content-Length") continue;
    line.assign(name);
    if (value.empty()) {
      line += ";";  // curl's form for a field with an empty value
    } else {
      line += ": ";
      line += value;
    }
    fields = curl_slist_append(fields, line.c_str());
  }
  // curl's own defaults that the request did not ask for.
  if (!HasField(request.header, "Expect")) fields = curl_slist_append(fields, "Expect:");
  if (!HasField(request.header, "Content-Type")) fields = curl_slist_append(fields, "Content-Type:");
  if (!HasField(request.header, "User-Agent")) curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields);

  CURLcode result = CURLE_OK;
  bool done = false, cancelled = false;
  std::string failure;
  if (curl_multi_add_handle(multi, c) != CURLM_OK) {
    curl_slist_free_all(fields);
    return Error("cannot start an HTTP transfer");
  }
  uint64_t watch = 0;
  if (context) {
    std::shared_ptr<Waker> waker = waker_;
    watch = context->OnDone([waker] { waker->Wake(); });
  }
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      failure = curl_multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done) break;
    if (context && context->Done()) {
      cancelled = true;
      break;
    }
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      failure = curl_multi_strerror(mc);
      break;
    }
  }
  if (context) context->RemoveOnDone(watch);
  curl_multi_remove_handle(multi, c);
  curl_slist_free_all(fields);

  std::optional<std::string> cause;
  if (cancelled) {
    cause = context->Err().error().message();
  } else if (!failure.empty()) {
    cause = failure;
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stopped_by_us)) {
    switch (result) {
      case CURLE_COULDNT_CONNECT: {
        long os_errno = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        std::string reason = os_errno ? std::strerror(static_cast<int>(os_errno)) : error;
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        cause = "dial tcp " + HostPort(request.url) + ": connect: " + reason;
        break;
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        cause = "dial tcp: lookup " + request.url.Hostname() + ": no such host";
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        cause = std::string("tls: failed to verify certificate: ") + error;
        break;
      case CURLE_PARTIAL_FILE:
        cause = "unexpected EOF";
        break;
      case CURLE_GOT_NOTHING:
        cause = "EOF";
        break;
      default:
        cause = error[0] ? std::string(error) : curl_easy_strerror(result);
    }
  }

  IncomingResponse response;
  if (cause && !transfer.fields_done) return Error(*cause);
  if (cause) response.body_error = Error(*cause);
  response.status_code = transfer.status;
  response.header = std::move(transfer.header);
  bool redirect = transfer.WillFollow();
  response.body_read = !redirect && (!options.want_body || options.want_body(response.header));
  if (response.body_read) {
    response.body = std::move(transfer.body);
  } else if (!redirect) {
    response.excerpt = std::move(transfer.body);
    response.excerpt_cut = transfer.excerpt_cut;
  }
  return response;
}

}  // namespace vtr::runner::http
