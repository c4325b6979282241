#include "git/credentials.h"

#include <cctype>

#include "git/remote_url.h"
#include "golang/encoding.h"
#include "util/format.h"

namespace vtr::git {
namespace {

// The environment the helper answers from.
constexpr char kProtocolVariable[] = "VTR_GIT_CREDENTIAL_PROTOCOL";
constexpr char kHostVariable[] = "VTR_GIT_CREDENTIAL_HOST";
constexpr char kUsernameVariable[] = "VTR_GIT_CREDENTIAL_USERNAME";
constexpr char kPasswordVariable[] = "VTR_GIT_CREDENTIAL_PASSWORD";

// git runs it as `sh -c 'SCRIPT get'` (or store, erase). It answers a "get"
// only when the question is for the scope's protocol and host, as a second
// check beside git's own matching of the configuration key; it never
// stores or erases anything.
std::string HelperScript() {
  auto var = [](const char* name) { return std::string("\"$") + name + "\""; };
  return std::string("!f() { test \"$1\" = get || return 0; p=; h=; ") +
         "while IFS= read -r l; do case \"$l\" in " +
         "protocol=*) p=\"${l#protocol=}\";; host=*) h=\"${l#host=}\";; esac; done; " +
         "if test \"$p\" = " + var(kProtocolVariable) + " && test \"$h\" = " + var(kHostVariable) +
         "; then printf 'username=%s\\npassword=%s\\n' " + var(kUsernameVariable) + " " +
         var(kPasswordVariable) + "; fi; }; f";
}

// The URL without user-info, query or fragment: what git's URL-scoped
// configuration ("http.<url>.extraHeader") is matched against.
std::string ConfigURL(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  std::string host =
      url.substr(authority, end == std::string::npos ? std::string::npos : end - authority);
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  std::string rest = end == std::string::npos ? "" : url.substr(end);
  if (size_t cut = rest.find_first_of("?#"); cut != std::string::npos) rest = rest.substr(0, cut);
  return url.substr(0, authority) + host + rest;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<CredentialScope> CredentialScope::Of(std::string_view url) {
  CredentialScope scope;
  int default_port = 0;
  if (url.substr(0, 7) == "http://") {
    scope.protocol_ = "http";
    default_port = 80;
  } else if (url.substr(0, 8) == "https://") {
    scope.protocol_ = "https";
    default_port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scope.protocol_.size() + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  scope.authority_ = std::string(authority);
  scope.host_ = PercentDecode(authority);

  // The port follows the last colon, outside an IPv6 literal's brackets.
  std::string_view name = scope.host_;
  scope.port_ = default_port;
  size_t colon = name.rfind(':');
  size_t bracket = name.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view digits = name.substr(colon + 1);
    name = name.substr(0, colon);
    if (!digits.empty()) {
      int port = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
        if (port > 65535) return std::nullopt;
      }
      scope.port_ = port;
    }
  }
  if (name.empty()) return std::nullopt;
  scope.hostname_ = Lower(std::string(name));
  return scope;
}

bool CredentialScope::Covers(std::string_view url) const {
  std::optional<CredentialScope> other = Of(url);
  return other && other->protocol_ == protocol_ && other->hostname_ == hostname_ &&
         other->port_ == port_;
}

Status CheckCredentials(const Credentials& credentials) {
  for (const auto& [what, text] :
       {std::pair<const char*, const std::string&>{"username", credentials.username},
        {"password", credentials.password}}) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error(std::string("the ") + what +
                   " holds a line break or NUL byte, which git's credential protocol cannot "
                   "carry: give it without one");
    }
  }
  return Ok();
}

Result<GitCredentials> CredentialsFor(const std::string& address, const Credentials& credentials,
                                      CredentialDelivery delivery) {
  GitCredentials out;
  std::optional<CredentialScope> scope = CredentialScope::Of(address);
  if (!scope || !credentials.given()) return out;
  Status carried = CheckCredentials(credentials);
  if (!carried.ok()) return carried.error();
  const std::string helper = "credential." + scope->origin() + ".helper";
  // An empty value clears the helpers configured so far for the address.
  out.config.emplace_back(helper, "");
  if (delivery == CredentialDelivery::kUpFront) {
    // Scoped to the whole URL: no setting of the user's for the address is
    // more specific, so none turns redirects back on.
    const std::string url = "http." + ConfigURL(address);
    out.config.emplace_back(url + ".followRedirects", "false");
    out.config.emplace_back(
        url + ".extraHeader",
        "Authorization: Basic " +
            golang::Base64Encode(credentials.username + ":" + credentials.password));
    return out;
  }
  out.config.emplace_back(helper, HelperScript());
  out.env = {{kProtocolVariable, scope->protocol()},
             {kHostVariable, scope->host()},
             {kUsernameVariable, credentials.username},
             {kPasswordVariable, credentials.password}};
  return out;
}

bool StoppedAtRedirect(std::string_view err) {
  return err.find("The requested URL returned error: 30") != std::string_view::npos;
}

namespace {

// The URL git quotes after `prefix` ("... for 'URL'"), or none.
std::optional<std::string> QuotedAfter(std::string_view err, std::string_view prefix) {
  size_t at = err.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + prefix.size();
  size_t end = err.find('\'', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(err.substr(start, end - start));
}

// "https://host:port" of `url`, or the URL itself (without a password)
// when it is not http(s).
std::string OriginOf(const std::string& url) {
  std::optional<CredentialScope> scope = CredentialScope::Of(url);
  return scope ? scope->origin() : SplitCredentials(url).url;
}

}  // namespace

std::string ExplainAuthenticationFailure(std::string_view err, const std::string& address,
                                         const Credentials& credentials) {
  // git follows a redirect of its first request only; through its
  // credential protocol that request goes without credentials, and a remote
  // that asks for them first redirects a later one.
  if (size_t at = err.find("RPC failed; HTTP 30"); at != std::string_view::npos) {
    return util::Sprintf(
        "fatal: the remote redirected a request after the first (HTTP %s); git follows a redirect "
        "of its first request only, which goes without credentials: if the repository moved, "
        "give the store its new address",
        std::string(err.substr(at + 17, 3)));
  }
  std::optional<std::string> refused = QuotedAfter(err, "Authentication failed for '");
  std::optional<std::string> asked = QuotedAfter(err, "could not read Username for '");
  if (!asked) asked = QuotedAfter(err, "could not read Password for '");
  if (!refused && !asked) return "";
  const std::string at = refused ? *refused : *asked;
  std::optional<CredentialScope> scope = CredentialScope::Of(address);
  if (!credentials.given() || !scope) {
    return util::Sprintf(
        "fatal: Authentication failed: %s asked for credentials and none were sent: the store "
        "gives no username and password for it, and no credential helper of the server's user "
        "answered",
        OriginOf(at));
  }
  if (!scope->Covers(at)) {
    return util::Sprintf(
        "fatal: Authentication failed: %s asked for credentials and none of the store's were "
        "sent: they go to %s only, never to an address a remote redirects to",
        OriginOf(at), scope->origin());
  }
  const std::string sent =
      credentials.username.empty()
          ? std::string("a password without a username")
          : util::Sprintf("the username %q and its password", credentials.username);
  // Sent with the first request and refused (git then asks for others), or
  // sent once asked and refused.
  return util::Sprintf(
      "fatal: Authentication failed: %s sent to %s were not accepted: check the store's "
      "username and password",
      sent, scope->origin());
}

bool IsCredentialHelperVariable(std::string_view name) {
  return name == kProtocolVariable || name == kHostVariable || name == kUsernameVariable ||
         name == kPasswordVariable;
}

}  // namespace vtr::git
