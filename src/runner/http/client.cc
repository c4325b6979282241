#include "runner/http/client.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "net/client_options.h"
#include "util/format.h"

namespace vtr::runner::http {
namespace {

constexpr int kMaxRedirects = 10;

// Other 3xx answers, 304 for instance, are final and go back to the caller.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A variable that is set but empty counts as unset, so HTTPS_PROXY="" still falls through to
// https_proxy.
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
std::string EnvironmentProxy(const golang::WrittenURL& url) {
  if (IsLoopback(Lower(url.Hostname()))) return "";
  if (url.scheme == "https") return Getenv("HTTPS_PROXY", "https_proxy");
  // A CGI program cannot trust HTTP_PROXY: the client may set it.
  if (std::getenv("REQUEST_METHOD") != nullptr) return Getenv("http_proxy", "http_proxy");
  return Getenv("HTTP_PROXY", "http_proxy");
}

std::string HostPort(const golang::WrittenURL& url) {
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
bool SameOrSubdomain(const golang::WrittenURL& initial, const golang::WrittenURL& dest) {
  if (HostPort(initial) == HostPort(dest)) return true;
  std::string ihost = Lower(initial.Hostname()), dhost = Lower(dest.Hostname());
  return dhost.size() > ihost.size() && dhost.ends_with("." + ihost);
}

// A transport failure in the words of the host tool's client.
std::string GoCause(const net::Failure& failure, const golang::WrittenURL& url) {
  switch (failure.kind) {
    case net::Failure::Kind::kConnect: {
      std::string reason = failure.os_errno ? std::strerror(failure.os_errno) : failure.message;
      if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      }
      return "dial tcp " + HostPort(url) + ": connect: " + reason;
    }
    case net::Failure::Kind::kResolve:
      return "dial tcp: lookup " + url.Hostname() + ": no such host";
    case net::Failure::Kind::kCertificate:
      return "tls: failed to verify certificate: " + failure.message;
    case net::Failure::Kind::kTruncated: return "unexpected EOF";
    case net::Failure::Kind::kEmptyReply: return "EOF";
    default: return failure.message;
  }
}

// The transport's settings for one request of the redirect chain to `url`.
net::Options TransportOptions(const golang::WrittenURL& url, const SendOptions& options,
                              const util::ContextPtr& context) {
  net::Options transport = net::kHttpRunnerOptions;
  if (options.proxy_from_environment) {
    transport.proxy_url = EnvironmentProxy(url);
    transport.no_proxy = Getenv("NO_PROXY", "no_proxy");
  }
  transport.verify_tls = options.proxy_from_environment || !options.insecure;
  transport.context = context;
  transport.want_body = options.want_body;
  transport.body_excerpt = options.body_excerpt;
  transport.max_body = options.max_body;
  transport.request_head = options.request_head;
  transport.describe_failure = [&url](const net::Failure& failure) {
    return GoCause(failure, url);
  };
  return transport;
}

}  // namespace

Result<IncomingResponse> HttpClient::Send(const OutgoingRequest& request,
                                          const SendOptions& options,
                                          const util::ContextPtr& context) {
  if (!net::IsToken(request.method)) {
    return Error(util::Sprintf("net/http: invalid method %q", request.method));
  }
  OutgoingRequest current = request;
  for (int hops = 0;; ++hops) {
    auto fail = [&](const std::string& cause) {
      return net::RequestFailed(request.method, current.url.Redacted(), Error(cause));
    };
    const golang::WrittenURL& url = current.url;
    if (url.scheme != "http" && url.scheme != "https") {
      return fail(util::Sprintf("unsupported protocol scheme %q", url.scheme));
    }
    if (url.host.empty() || !url.opaque.empty()) return fail("http: no Host in request URL");
    for (const auto& [name, value] : current.header) {
      if (!net::IsToken(name)) {
        return fail(util::Sprintf("net/http: invalid header field name %q", name));
      }
      if (!net::IsFieldValue(value)) {
        return fail(util::Sprintf("net/http: invalid header field value for %q", name));
      }
    }
    net::Request sent{current.method, current.url.String(), current.header, current.body};
    Result<IncomingResponse> answer =
        transport_.Send(sent, TransportOptions(url, options, context));
    if (!answer.ok()) return fail(answer.error().message());
    if (!IsRedirect(answer->status_code) || !answer->header.count("Location")) return answer;

    std::string written = answer->header["Location"].front();
    Result<golang::WrittenURL> next =
        golang::ParseWrittenURL(answer->redirect_url.empty() ? written : answer->redirect_url);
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
      std::string name = net::CanonicalHeaderKey(field.first);
      if (!keep_identity && (name == "Authorization" || name == "Www-Authenticate" ||
                             name == "Cookie" || name == "Cookie2")) {
        continue;
      }
      follow.header.push_back(field);
    }
    if (hops + 1 >= kMaxRedirects) {
      // Named by the Location as written, as the host tool's client does.
      return net::RequestFailed(request.method, written, Error("stopped after 10 redirects"));
    }
    current = std::move(follow);
  }
}

}  // namespace vtr::runner::http
