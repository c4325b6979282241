/*
 * Learns the tip of one branch from an http(s) remote by speaking git's wire protocol itself, and
 * hands the question to git wherever it can't be sure to act as git would. Ask turns the server
 * user's git settings, the environment and the store's settings into a Plan; AskWith sends it in
 * rounds, moving from advertisement to ls-refs or from a refusal to a credential helper. An empty
 * outer optional means "let git do it"; a Result inside it is final, be it a tip, a cancellation
 * or a timeout. Protocol versions, helper answers and the turns left to git outlive a call and are
 * shared between threads under mutex_.
 */
#include "git/http_refs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "git/remote_url.h"
#include "golang/encoding.h"

namespace vtr::git {
namespace {

using Clock = std::chrono::steady_clock;

// Servers tell git clients apart by this prefix.
constexpr char kUserAgent[] = "git/vtr-store-git";
// 16 << 20 is 16,777,216 bytes, or 16 MiB.
constexpr size_t kMaxAnswer = 16 << 20;  // a ref advertisement beyond this goes to git
constexpr char kAdvertisement[] = "application/x-git-upload-pack-advertisement";
constexpr char kResult[] = "application/x-git-upload-pack-result";

// Treats a variable that is set but empty like one that is not set, so an empty GIT_SSL_CAINFO
// does not override the configured file.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Changes ASCII letters only, whatever the process's locale, which is enough for host names and
// git's boolean words.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A credential "host" field without its port, in lower case.
std::string HostName(const std::string& host) {
  // The last colon starts a port only when no bracket closes after it: "[::1]:8443" gives "[::1]",
  // while "[::1]" stays whole because its last colon lies inside the brackets.
  size_t colon = host.rfind(':');
  bool port = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  return Lower(port ? std::string_view(host).substr(0, colon) : std::string_view(host));
}

// git's boolean spellings; a key without a value is true.
std::optional<bool> ConfigBool(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string v = Lower(*value);
  if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
  if (v == "false" || v == "no" || v == "off" || v == "0" || v.empty()) return false;
  // Any other spelling, such as "2", is not judged here; the caller then leaves the question to
  // git.
  return std::nullopt;
}

// A path setting as git reads it: "~/" is the home directory.
std::string ConfigPath(const std::string& value) {
  // Dropping only the tilde keeps the slash: with HOME=/home/git, "~/ca.pem" becomes
  // "/home/git/ca.pem". Without HOME, and for "~name/" forms, the value stays as it is.
  if (value.rfind("~/", 0) == 0 && Env("HOME")) return std::string(Env("HOME")) + value.substr(1);
  return value;
}

// --- pkt-lines -------------------------------------------------------------

std::string Packet(std::string_view payload) {
  static const char kHex[] = "0123456789abcdef";
  // The length counts its own four digits: "command=ls-refs\n" has 16 bytes, so the prefix is 20,
  // written "0014". Four hex digits end at 65535, so a payload must not exceed 65531 bytes.
  size_t n = payload.size() + 4;
  std::string out = {kHex[(n >> 12) & 15], kHex[(n >> 8) & 15], kHex[(n >> 4) & 15], kHex[n & 15]};
  out += payload;
  return out;
}

// Walks a response body packet by packet without copying. The views it hands out point into that
// body, so the answer must outlive both the reader and the lines taken from it.
class PacketReader {
 public:
  enum class Kind { kData, kFlush, kDelim, kEnd, kMalformed };
  explicit PacketReader(std::string_view data) : data_(data) {}

  bool done() const { return data_.empty(); }

  // The next packet; a data packet's payload goes to `line`, without its
  // final line feed.
  Kind Next(std::string_view* line) {
    // Running out of data is malformed too, so a body cut off before its flush is never taken for
    // a complete list.
    if (data_.size() < 4) return Kind::kMalformed;
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
      char c = data_[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return Kind::kMalformed;
      n = n * 16 + static_cast<size_t>(digit);
    }
    // Lengths below 4 cannot cover their own prefix and serve as markers: 0 flush, 1 delimiter, 2
    // response end. `line` keeps its former value for these.
    if (n < 4) {
      data_.remove_prefix(4);
      return n == 0 ? Kind::kFlush : n == 1 ? Kind::kDelim : n == 2 ? Kind::kEnd : Kind::kMalformed;
    }
    // Refuses an empty data packet ("0004") and one that claims more bytes than are left; the
    // second check also keeps remove_prefix below within the data.
    if (n == 4 || n > data_.size()) return Kind::kMalformed;
    *line = data_.substr(4, n - 4);
    data_.remove_prefix(n);
    if (!line->empty() && line->back() == '\n') line->remove_suffix(1);
    return Kind::kData;
  }

 private:
  std::string_view data_;
};

// One "OID NAME[ ...]" line (a NUL and capabilities may follow in version
// 0): the oid when NAME is `ref`.
std::optional<std::string> OidOf(std::string_view line, std::string_view ref) {
  // The capabilities behind the NUL contain blanks of their own, so they are cut off before the
  // name is looked for.
  size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(blank + 1);
  size_t attributes = name.find(' ');
  if (attributes != std::string_view::npos) name = name.substr(0, attributes);
  // Compares the whole name because a ref-prefix question also brings longer names: asking for
  // refs/heads/main may return refs/heads/main2 as well.
  if (name != ref) return std::nullopt;
  return std::string(line.substr(0, blank));
}

bool IsOid(std::string_view text) {
  // 40 hex digits are a SHA-1 name, 64 a SHA-256 one; upper case is refused, as git writes object
  // names in lower case.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Refs until a flush; the tip of `ref` among them. None: not the protocol.
std::optional<HttpRefs::Tip> ReadRefs(PacketReader& reader, std::string_view ref) {
  // Stays empty when the list is well formed but lacks `ref`. That is a valid answer (no such
  // branch) and differs from the nullopt returned for a broken list.
  HttpRefs::Tip tip;
  for (std::string_view line;;) {
    PacketReader::Kind kind = reader.Next(&line);
    if (kind == PacketReader::Kind::kFlush) return tip;
    if (kind != PacketReader::Kind::kData || line.rfind("ERR ", 0) == 0) return std::nullopt;
    size_t blank = line.find(' ');
    // Every line must begin with an object name, even for refs nobody asked about. A "shallow OID"
    // line in a version 0 advertisement therefore sends the question to git.
    if (blank == std::string_view::npos || !IsOid(line.substr(0, blank))) return std::nullopt;
    if (auto oid = OidOf(line, ref)) tip = *oid;
  }
}

// Whether every capability of a version 2 advertisement is one this plain
// ls-refs may ignore, and ls-refs is among them.
bool CapabilitiesKnown(PacketReader& reader) {
  static constexpr std::string_view kIgnorable[] = {
      "agent", "fetch", "server-option", "session-id", "object-info", "bundle-uri", "wait-for-done",
  };
  bool ls_refs = false;
  for (std::string_view line;;) {
    PacketReader::Kind kind = reader.Next(&line);
    // The flush must also be the end of the body; anything after it means the answer was not
    // understood.
    if (kind == PacketReader::Kind::kFlush) return ls_refs && reader.done();
    if (kind != PacketReader::Kind::kData) return false;
    // Only the part before "=" names the capability, so "ls-refs=unborn" counts as ls-refs;
    // without "=" the whole line is the key.
    std::string_view key = line.substr(0, line.find('='));
    if (key == "ls-refs") {
      ls_refs = true;
    } else if (key == "object-format") {
      // The ls-refs request names no object format, which in version 2 means SHA-1, so a
      // repository of another format is left to git.
      if (line != "object-format=sha1") return false;
    } else if (std::find(std::begin(kIgnorable), std::end(kIgnorable), key) ==
               std::end(kIgnorable)) {
      return false;
    }
  }
}

bool HasContentType(const net::Answer& answer, std::string_view type) {
  auto it = answer.header.find("Content-Type");
  if (it == answer.header.end() || it->second.empty()) return false;
  std::string_view value = it->second.front();
  // Parameters after ";" are ignored; the type itself must match exactly, letter case included.
  return value.substr(0, value.find(';')) == type;
}

// --- the server user's git settings ----------------------------------------

using ConfigEntries = std::vector<std::pair<std::string, std::optional<std::string>>>;

// `git config -z --list`: "key\nvalue\0", or "key\0" for a key without value.
ConfigEntries ParseConfigList(std::string_view text) {
  ConfigEntries entries;
  while (!text.empty()) {
    size_t end = text.find('\0');
    std::string_view entry = text.substr(0, end);
    // Splits at the first line feed only: a key cannot contain one, but a value can and keeps the
    // rest.
    size_t newline = entry.find('\n');
    if (newline == std::string_view::npos) {
      entries.emplace_back(std::string(entry), std::nullopt);
    } else {
      entries.emplace_back(std::string(entry.substr(0, newline)),
                           std::string(entry.substr(newline + 1)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

// `url` after the `url.<base>.insteadOf` rewrites: the longest match wins.
std::string Rewritten(const std::string& url, const ConfigEntries& entries) {
  std::string best_base;
  size_t best = 0;
  for (const auto& [key, value] : entries) {
    constexpr std::string_view kSuffix = ".insteadof";
    // Git lists section and variable names in lower case, hence ".insteadof". The size check
    // requires a non-empty base between "url." and the suffix.
    if (!value || key.rfind("url.", 0) != 0 || key.size() <= 4 + kSuffix.size() ||
        key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    if (value->size() > best && url.rfind(*value, 0) == 0) {
      best = value->size();
      best_base = key.substr(4, key.size() - 4 - kSuffix.size());
    }
  }
  return best == 0 ? url : best_base + url.substr(best);
}

// Environment variables of git's http transport this path does not follow.
bool UnhandledEnvironment() {
  static constexpr const char* kNames[] = {
      "GIT_SSL_CERT",
      "GIT_SSL_KEY",
      "GIT_SSL_CERT_PASSWORD_PROTECTED",
      "GIT_SSL_VERSION",
      "GIT_SSL_CIPHER_LIST",
      "GIT_HTTP_PROXY_AUTHMETHOD",
      "GIT_PROXY_SSL_CERT",
      "GIT_PROXY_SSL_KEY",
      "GIT_PROXY_SSL_CAINFO",
      "GIT_SMART_HTTP",
      "GIT_CURL_VERBOSE",
      "GIT_TRACE_CURL",
      "GIT_HTTP_LOW_SPEED_LIMIT",
      "GIT_PROXY_SSL_CERT_PASSWORD_PROTECTED",
  };
  for (const char* name : kNames) {
    // Being set is enough here, even to an empty value, unlike with Env.
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

}  // namespace

// How one question goes out.
struct HttpRefs::Plan {
  std::string address;  // the URL after rewrites, without a final "/"
  std::vector<std::pair<std::string, std::string>> fields;  // the user's http.extraHeader
  net::Options options;
  std::optional<Credentials> store_credentials;  // the store's own
  std::string helper_key;                        // the store and the address's origin
};

HttpRefs::HttpRefs() = default;
HttpRefs::~HttpRefs() = default;

size_t HttpRefs::requests_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

HttpRefs::Protocol HttpRefs::KnownProtocol(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = protocols_.find(address);
  return it == protocols_.end() ? Protocol::kUnknown : it->second;
}

// Only AskWith calls this, after an advertisement was understood, so a stored version 2 lets later
// questions skip the advertisement.
void HttpRefs::Remember(const std::string& address, Protocol protocol) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocols_[address] = protocol;
}

// Forgets the protocol as well, so that when git's turns are used up the address is examined
// afresh, starting with an advertisement.
void HttpRefs::LeaveToGit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocols_.erase(address);
  git_turns_[address] = kGitTurns;
}

bool HttpRefs::TakeGitTurn(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = git_turns_.find(address);
  if (it == git_turns_.end()) return false;
  // The entry goes when its last turn is taken. Counts in the map thus stay above zero, and the
  // question after that is tried over HTTP again.
  if (--it->second == 0) git_turns_.erase(it);
  return true;
}

std::optional<Credentials> HttpRefs::KeptCredentials(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = helper_answers_.find(key);
  if (it == helper_answers_.end()) return std::nullopt;
  return it->second;
}

// Stores a helper's answer, or forgets it when `credentials` is empty.
void HttpRefs::Keep(const std::string& key, std::optional<Credentials> credentials) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (credentials) {
    helper_answers_[key] = std::move(*credentials);
  } else {
    helper_answers_.erase(key);
  }
}

std::optional<Result<HttpRefs::Tip>> HttpRefs::Ask(const std::string& store, const std::string& url,
                                                   const std::string& branch,
                                                   const TransferSettings& settings,
                                                   Program& program) {
  // Checked before any process is started, so these cases cost nothing beyond git's own run.
  if (TransportOf(url) != Transport::kHttp || UnhandledEnvironment()) return std::nullopt;
  // Only the server user's own configuration: no repository's.
  CommandOptions outside;
  outside.working_dir = "/";
  Result<CommandResult> listed = program.Run({"config", "-z", "--list"}, outside);
  if (!listed.ok() || listed->exit_code != 0) return std::nullopt;
  const ConfigEntries entries = ParseConfigList(listed->out);

  Plan plan;
  plan.address = Rewritten(url, entries);
  while (plan.address.ends_with("/")) plan.address.pop_back();
  std::optional<CredentialScope> scope = CredentialScope::Of(plan.address);
  // The rewrite may have led to another transport, so the transport is checked again. An address
  // that SplitCredentials would change, such as one holding a password, is left to git.
  if (!scope || TransportOf(plan.address) != Transport::kHttp ||
      SplitCredentials(plan.address).url != plan.address) {
    return std::nullopt;
  }
  net::Options& options = plan.options;
  // A redirect then comes back as a status other than 200 and goes to git, so credentials sent
  // here never follow it to another host.
  options.redirects = net::Redirects::kNotFollowed;
  options.timeout = settings.timeout.count() > 0 ? settings.timeout : std::chrono::milliseconds(0);
  options.user_agent = kUserAgent;
  options.max_body = kMaxAnswer;
  bool verify = true;
  std::optional<std::string> proxy, ca_file, ca_path;
  for (const auto& [key, value] : entries) {
    if (key.rfind("http.", 0) != 0) continue;
    size_t last_dot = key.rfind('.');
    std::string name = key.substr(last_dot + 1);
    if (last_dot != 4) {
      // http.<url>.<name>: set for some addresses. One that may apply to
      // this address is left to git, which matches URLs its own way.
      std::string pattern = key.substr(5, last_dot - 5);
      auto other = CredentialScope::Of(pattern);
      if (!other || pattern.find('*') != std::string::npos || other->Covers(plan.address) ||
          HostName(other->host()) == HostName(scope->host())) {
        return std::nullopt;
      }
      continue;
    }
    if (name == "proxy") {
      // Later entries replace earlier ones, as git lists them from the most general file to the
      // most specific. An empty proxy is still a setting and stays distinct from none.
      proxy = value.value_or("");
    } else if (name == "sslverify") {
      std::optional<bool> on = ConfigBool(value);
      if (!on) return std::nullopt;
      verify = *on;
    } else if (name == "sslcainfo" && value) {
      ca_file = ConfigPath(*value);
    } else if (name == "sslcapath" && value) {
      ca_path = ConfigPath(*value);
    } else if (name == "extraheader") {
      // An empty value drops the headers collected so far, git's way of resetting a list; the
      // order of entries therefore matters.
      if (!value || value->empty()) {
        plan.fields.clear();
        continue;
      }
      size_t colon = value->find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string field_value = value->substr(colon + 1);
      while (!field_value.empty() && field_value.front() == ' ') field_value.erase(0, 1);
      plan.fields.emplace_back(value->substr(0, colon), field_value);
    } else if (name == "useragent" && value) {
      options.user_agent = *value;
    } else if (name != "followredirects" && name != "version" && name != "postbuffer" &&
               name != "maxrequests" && name != "minsessions" && name != "lowspeedlimit" &&
               name != "lowspeedtime" && name != "noepsv") {
      // The names let through above leave the outcome of this question to git's rules or do not
      // touch it. A name not known here ends the attempt instead of being silently ignored, and so
      // does a key such as sslCAInfo without a value.
      return std::nullopt;  // cookies, client certificates, pinned keys, ...
    }
  }
  // The environment outranks the configuration, as in git, so these lines must follow the loop.
  if (Env("GIT_SSL_CAINFO")) ca_file = Env("GIT_SSL_CAINFO");
  if (Env("GIT_SSL_CAPATH")) ca_path = Env("GIT_SSL_CAPATH");
  if (Env("GIT_HTTP_USER_AGENT")) options.user_agent = Env("GIT_HTTP_USER_AGENT");
  options.verify_tls = verify && !settings.insecure;
  options.ca_file = ca_file.value_or("");
  options.ca_path = ca_path.value_or("");
  if (proxy) {
    options.proxy = net::Proxy::kGiven;
    options.proxy_url = *proxy;
    if (Env("NO_PROXY")) options.no_proxy = Env("NO_PROXY");
    // Read second so that the lower-case spelling wins when both are set.
    if (Env("no_proxy")) options.no_proxy = Env("no_proxy");
  }

  Credentials given{settings.username, settings.password};
  if (given.given()) {
    if (!CheckCredentials(given).ok()) return std::nullopt;  // git says why
    plan.store_credentials = given;
  }
  // Both parts matter: an answer obtained for one store is not used for another, nor for another
  // origin of the same store.
  plan.helper_key = store + "\n" + scope->origin();
  // Taken last, so a turn is used up only by a question that would otherwise go out from here.
  if (TakeGitTurn(plan.address)) return std::nullopt;
  return AskWith(plan, branch, settings, program);
}

std::optional<Result<HttpRefs::Tip>> HttpRefs::AskWith(const Plan& plan, const std::string& branch,
                                                       const TransferSettings& settings,
                                                       Program& program) {
  const std::string ref = "refs/heads/" + branch;
  const Clock::time_point start = Clock::now();
  // The store's own credentials go with the first request and rule out the helper: a 401 then ends
  // the attempt, since `sent` is already set.
  std::optional<Credentials> sent = plan.store_credentials;
  bool from_helper = false;
  if (!sent) {
    sent = KeptCredentials(plan.helper_key);
    from_helper = sent.has_value();
  }
  bool helper_asked = false;

  // Three rounds cover the usual longest path: advertisement refused with 401, advertisement with
  // the helper's credentials, then ls-refs. The limit also ends the loop if another thread's
  // LeaveToGit keeps erasing the protocol.
  for (int round = 0; round < 4; ++round) {
    if (settings.cancelled && settings.cancelled()) return Result<Tip>(Error("context canceled"));
    // Read anew in each round, since the previous one may just have recorded version 2.
    const Protocol protocol = KnownProtocol(plan.address);
    net::Request request;
    if (protocol == Protocol::kVersion2) {
      request.method = "POST";
      request.url = plan.address + "/git-upload-pack";
      request.header = {{"Content-Type", "application/x-git-upload-pack-request"},
                        {"Accept", kResult}};
      // "0001" separates the command from its arguments and "0000" ends the request; the prefix
      // spares the remote from listing every ref.
      request.body =
          Packet("command=ls-refs\n") + "0001" + Packet("ref-prefix " + ref + "\n") + "0000";
    } else {
      request.url = plan.address + "/info/refs?service=git-upload-pack";
      request.header = {{"Accept", "*/*"}, {"Pragma", "no-cache"}};
    }
    // A remote that does not know this header ignores it and answers in version 0, which is
    // handled below.
    request.header.emplace_back("Git-Protocol", "version=2");
    if (sent) {
      request.header.emplace_back(
          "Authorization", "Basic " + golang::Base64Encode(sent->username + ":" + sent->password));
    }
    for (const auto& field : plan.fields) request.header.push_back(field);
    {
      // Held for the counter alone; keeping it during Send would make every other thread wait for
      // this remote.
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
    }
    net::Options options = plan.options;
    options.stop = settings.cancelled;
    Result<net::Answer> answer = transport_.Send(request, options);
    // Neither a failed send nor a 401 calls LeaveToGit: both may pass, so the next question is
    // tried here again.
    if (!answer.ok()) {
      if (settings.cancelled && settings.cancelled()) return Result<Tip>(Error("context canceled"));
      // Time runs from before the first round, so earlier requests and the helper count towards
      // the limit. A failure within it is git's to report.
      if (plan.options.timeout.count() > 0 && Clock::now() - start >= plan.options.timeout) {
        return Result<Tip>(Error("timeout exceeded"));
      }
      return std::nullopt;  // git words the failure
    }
    if (answer->status_code == 401) {
      if (sent) {
        // Refused: a helper's answer is forgotten; git reports or asks anew.
        if (from_helper) Keep(plan.helper_key, std::nullopt);
        return std::nullopt;
      }
      if (helper_asked) return std::nullopt;
      helper_asked = true;
      CommandOptions fill;
      fill.working_dir = "/";
      // The blank line ends the description; git splits the URL into protocol and host for the
      // helpers itself.
      fill.input = "url=" + plan.address + "\n\n";
      fill.timeout = plan.options.timeout;
      std::vector<std::string> args = FixedConfig();
      args.insert(args.end(), {"credential", "fill"});
      Result<CommandResult> filled = program.Run(args, fill);
      if (!filled.ok() || filled->exit_code != 0) return std::nullopt;
      Credentials answered;
      for (std::string_view out = filled->out; !out.empty();) {
        size_t end = out.find('\n');
        std::string_view line = out.substr(0, end);
        // Both prefixes are 9 bytes long, and everything after them belongs to the value, "="
        // included. Other keys git prints are passed over.
        if (line.rfind("username=", 0) == 0) answered.username = line.substr(9);
        if (line.rfind("password=", 0) == 0) answered.password = line.substr(9);
        if (end == std::string_view::npos) break;
        out.remove_prefix(end + 1);
      }
      if (!answered.given() || !CheckCredentials(answered).ok()) return std::nullopt;
      // Kept before the remote has accepted it; if the next round brings a 401, from_helper makes
      // that round remove it again.
      Keep(plan.helper_key, answered);
      sent = answered;
      from_helper = true;
      continue;
    }
    // From here on an answer this path cannot use says the same next time.
    auto unusable = [&]() -> std::optional<Result<Tip>> {
      LeaveToGit(plan.address);
      return std::nullopt;
    };
    if (answer->status_code != 200 || !answer->body_read || answer->body_too_large) {
      return unusable();  // a redirect, a refusal, a proxy asking, ...
    }
    PacketReader reader(answer->body);
    std::string_view line;
    if (protocol == Protocol::kVersion2) {
      std::optional<Tip> tip;
      if (HasContentType(*answer, kResult)) tip = ReadRefs(reader, ref);
      if (!tip || !reader.done()) return unusable();
      return Result<Tip>(*tip);
    }
    if (!HasContentType(*answer, kAdvertisement)) return unusable();  // not smart HTTP
    PacketReader::Kind kind = reader.Next(&line);
    // The service line and its flush ("001e# service=git-upload-pack\n" and "0000") are optional
    // here, as a version 2 answer may start directly with its version line.
    if (kind == PacketReader::Kind::kData && line.rfind("# service=", 0) == 0) {
      if (line != "# service=git-upload-pack" || reader.Next(&line) != PacketReader::Kind::kFlush) {
        return unusable();
      }
      if (reader.done()) return unusable();
      kind = reader.Next(&line);
    }
    if (kind != PacketReader::Kind::kData) return unusable();
    if (line == "version 2") {
      if (!CapabilitiesKnown(reader)) return unusable();
      Remember(plan.address, Protocol::kVersion2);
      continue;  // now ls-refs
    }
    // Version 0 (or 1): the refs follow, the first with the capabilities.
    if (line == "version 1") {
      // Moves `line` on to the first ref, so that version 1 continues exactly like version 0.
      if (reader.Next(&line) != PacketReader::Kind::kData) return unusable();
    }
    std::string first(line);
    Tip tip;
    size_t blank = first.find(' ');
    // An empty repository passes too: git advertises an all-zero name for "capabilities^{}", which
    // is not `ref`, so the tip stays empty.
    if (blank == std::string::npos || !IsOid(first.substr(0, blank))) return unusable();
    if (auto oid = OidOf(first, ref)) tip = *oid;
    std::optional<Tip> more = ReadRefs(reader, ref);
    if (!more || !reader.done()) return unusable();
    // Replaces the tip only when a later line named the ref; otherwise a match in the first line
    // would be lost.
    if (*more) tip = *more;
    // Requests treat this like an unknown protocol: the refs come with the advertisement, so it is
    // fetched each time.
    Remember(plan.address, Protocol::kVersion0);
    return Result<Tip>(tip);
  }
  // Reached when every round ended in a retry; git takes over without the address being marked.
  return std::nullopt;
}

}  // namespace vtr::git
