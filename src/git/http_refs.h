// The tip of one branch of an http(s) remote, asked in process.
//
// An unchanged store costs one question to its remote per call. git would
// start a process, open a connection (and a TLS session) and ask for the
// refs; here the question goes out on a connection kept open per host and
// shared by every store of the service, as git's smart HTTP protocol
// version 2 "ls-refs" with "ref-prefix refs/heads/BRANCH": once the
// remote's capabilities are known, one request and one round trip. A
// remote that speaks only version 0 is read from its ref advertisement,
// also one request.
//
// The answer is the one `git ls-remote origin refs/heads/BRANCH` would give.
// Everything git would do differently from this plain path is left to git
// (Ask answers none): a redirect, an authentication that fails, a proxy
// that asks for more than basic authentication, an answer that does not
// follow the protocol, a capability not known here, a setting of the
// server user's git configuration or environment not handled here (client
// certificates, cookies, URL-specific http settings for the host, ...),
// a remote that is not http(s), a failed connection (git then words the
// error as it always did). A remote whose answer could not be used is left
// to git for its next few calls without being asked here first, so that a
// remote that always redirects costs what it always did.
//
// Credentials go where git is given them up front (credentials.h):
// the store's own (the descriptor's, or those taken out of its URL) to the
// address its URL leads to after the server user's `insteadOf` rewrites,
// never elsewhere, never to a proxy. A store without any is asked for
// credentials only when the remote refuses without them; then the server
// user's credential helpers answer through `git credential fill` once, and
// the answer is kept in memory for that store (never on disk) until the
// remote refuses it.
//
// TLS and proxies as git chooses them: the store's `insecure` property and
// `http.sslVerify`, the authorities of GIT_SSL_CAINFO / GIT_SSL_CAPATH or
// `http.sslCAInfo` / `http.sslCAPath` (else the system's), `http.proxy`
// (else the proxy variables of the environment, as libcurl reads them).
//
// Thread safety: one HttpRefs serves every thread of the service.
#ifndef VTR_GIT_HTTP_REFS_H_
#define VTR_GIT_HTTP_REFS_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "git/credentials.h"
#include "git/program.h"
#include "git/repository.h"
#include "net/transport.h"

namespace vtr::git {

class HttpRefs {
 public:
  HttpRefs();
  ~HttpRefs();
  HttpRefs(const HttpRefs&) = delete;
  HttpRefs& operator=(const HttpRefs&) = delete;

  using Tip = std::optional<std::string>;  // none: the remote has no such branch

  // The tip of refs/heads/`branch` at `url` (origin's URL, without
  // user-info), for the store `store` (any name that stays the store's,
  // for the credentials kept for it). None: ask git. A failure is one git
  // would report alike ("timeout exceeded", "context canceled").
  std::optional<Result<Tip>> Ask(const std::string& store, const std::string& url,
                                 const std::string& branch, const TransferSettings& settings,
                                 Program& program);

  // Requests sent so far, for tests and benchmarks that count them.
  size_t requests_sent() const;

 private:
  struct Plan;
  enum class Protocol { kUnknown, kVersion2, kVersion0 };

  std::optional<Result<Tip>> AskWith(const Plan& plan, const std::string& branch,
                                     const TransferSettings& settings, Program& program);
  Protocol KnownProtocol(const std::string& address);
  void Remember(const std::string& address, Protocol protocol);
  // An address whose answer this path could not use (a redirect, a proxy
  // that asks, another protocol) goes straight to git for its next
  // kGitTurns calls, which so cost what they always did; then it is tried
  // again.
  void LeaveToGit(const std::string& address);
  bool TakeGitTurn(const std::string& address);
  std::optional<Credentials> KeptCredentials(const std::string& key);
  void Keep(const std::string& key, std::optional<Credentials> credentials);

  net::Transport transport_{net::Transport::Connections::kShared};
  mutable std::mutex mutex_;
  std::map<std::string, Protocol> protocols_;          // by address
  std::map<std::string, Credentials> helper_answers_;  // by store and origin
  std::map<std::string, int> git_turns_;               // by address
  static constexpr int kGitTurns = 16;
  size_t requests_ = 0;
};

}  // namespace vtr::git

#endif  // VTR_GIT_HTTP_REFS_H_
