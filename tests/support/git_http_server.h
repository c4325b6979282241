// A real smart-HTTP git server for tests: nginx in front of
// `git http-backend` (through fcgiwrap), with basic authentication and,
// optionally, TLS with a self-signed certificate made at start. Serves every
// bare repository below root(); pushes need the credentials (unless the
// server authenticates nobody). Every request is logged with the
// Authorization header it carried, so that tests can tell which host was
// sent which credentials.
#ifndef VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_
#define VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace vtr::testing_support {

class GitHttpServer {
 public:
  // Requests whose path starts with `from` are sent on to `to` followed by
  // the rest of the path (and the query).
  struct Redirect {
    std::string from;        // "/moved/"
    std::string to;          // "http://127.0.0.2:8080/"
    bool permanent = false;  // 301 instead of 302
    // Only once the request's credentials were accepted, as a hosting
    // service does for a repository it moved; otherwise before anything
    // is asked (and then switched on and off with SetRedirecting).
    bool after_authentication = false;
    bool active = true;
  };

  struct Options {
    std::string address = "127.0.0.1";  // a loopback address to listen on
    bool tls = false;
    // false: anybody reads and pushes, as a host that collects whatever
    // it is sent would.
    bool authenticate = true;
    std::string username = "alice";
    std::string password = "s3cret";
    std::vector<Redirect> redirects = {};
    // false: git's protocol version 2 is never asked for (the backend
    // answers version 0 whatever the client's Git-Protocol field says).
    bool protocol_v2 = true;
    // Instead of a git server: a forward proxy for plain http, which
    // answers 407 unless a request's Proxy-Authorization field is this one
    // (empty: anyone may use it). `root` is not served then.
    bool forward_proxy = false;
    std::string proxy_authorization = "";
  };

  // One request as the access log shows it.
  struct Request {
    std::string method;         // "GET", "POST"
    std::string uri;            // "/r.git/info/refs?service=git-upload-pack"
    int status = 0;             // 200, 302, 401, ...
    std::string authorization;  // the Authorization header, "" when none
    std::string extra;          // the X-Extra header, "" when none
    std::string user_agent;     // the User-Agent header, "" when none
  };

  // Starts the server with repositories served from `root`.
  GitHttpServer(const std::string& root, Options options);
  ~GitHttpServer();

  // Whether nginx and fcgiwrap are installed (tests skip otherwise).
  static bool Available();

  // Success once nginx accepts connections; else why not (with its log).
  const ::testing::AssertionResult& started() const { return started_; }
  // "http://127.0.0.1:PORT" or "https://..." (the address of `root`).
  std::string base_url() const;
  // The certificate the server presents (TLS only), for trust settings.
  std::string certificate() const { return dir_.path() + "/cert.pem"; }
  const std::string& log() const { return log_; }

  // The requests served since the last call (or the start), in order, and
  // none of them again. Waits until nginx has logged every request that was
  // answered before the call; call it while no client is at work.
  std::vector<Request> TakeRequests();

  // Switches the redirect `index` of Options::redirects (one made before
  // authentication) on or off, for the requests that follow.
  void SetRedirecting(size_t index, bool active);

 private:
  std::string FlagFile(size_t index) const;

  TempDir dir_;
  Options options_;
  int port_ = 0;
  int syncs_ = 0;
  ::testing::AssertionResult started_ = ::testing::AssertionFailure();
  std::string log_;
  std::unique_ptr<ChildProcess> fcgi_;
  std::unique_ptr<ChildProcess> nginx_;
};

// "Basic BASE64(username:password)", as a client sends it.
std::string BasicAuthorization(const std::string& username, const std::string& password);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_
