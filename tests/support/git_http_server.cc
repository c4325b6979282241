/*
 * Writes an nginx configuration into a temporary folder and runs nginx on it, with fcgiwrap behind
 * it to start git http-backend. The constructor does all the setup and leaves the outcome in
 * started_, which a test must check before using the server. Redirects are switched through flag
 * files that nginx looks for on each request, so it needs no reload. TakeRequests reads the access
 * log back, which ties its parser to the log format set in the constructor.
 */
#include "support/git_http_server.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "golang/encoding.h"

namespace vtr::testing_support {
namespace {

// The request tests make to learn that everything before it is logged.
constexpr char kSyncPath[] = "/.vtr-log-sync";

// nginx hands a client's Git-Protocol header to the backend as HTTP_GIT_PROTOCOL. Setting that
// parameter to empty replaces the header, so the backend sees no request for version 2.
std::string GitBackend(const std::string& root, const std::string& socket, bool protocol_v2) {
  // GIT_HTTP_EXPORT_ALL spares the repositories a git-daemon-export-ok file. By default
  // http-backend accepts pushes only when REMOTE_USER is set, so the authenticated name is passed
  // on.
  return "      include /etc/nginx/fastcgi_params;\n" +
         std::string(protocol_v2 ? "" : "      fastcgi_param HTTP_GIT_PROTOCOL \"\";\n") +
         "      fastcgi_param SCRIPT_FILENAME /usr/lib/git-core/git-http-backend;\n"
         "      fastcgi_param GIT_PROJECT_ROOT " +
         root +
         ";\n"
         "      fastcgi_param GIT_HTTP_EXPORT_ALL \"\";\n"
         "      fastcgi_param PATH_INFO $uri;\n"
         "      fastcgi_param REMOTE_USER $remote_user;\n"
         "      fastcgi_pass unix:" +
         socket + ";\n";
}

// Plain http only: requests name their server in absolute form.
std::string ForwardProxy(const GitHttpServer::Options& options) {
  std::string out;
  if (!options.proxy_authorization.empty()) {
    // The value is pasted into a quoted nginx string, so it must not contain a double quote or a
    // dollar sign. Without "always", nginx would leave the header off a 407 answer.
    out += "      if ($http_proxy_authorization != \"" + options.proxy_authorization +
           "\") { return 407; }\n"
           "      add_header Proxy-Authenticate 'Basic realm=\"proxy\"' always;\n";
  }
  // The target is a variable, so nginx looks it up for each request. No resolver is configured, so
  // clients have to name the target host by IP address.
  return out + "      proxy_pass http://$http_host;\n";
}

}  // namespace

std::string BasicAuthorization(const std::string& username, const std::string& password) {
  return "Basic " + golang::Base64Encode(username + ":" + password);
}

bool GitHttpServer::Available() {
  // Looks at the fixed paths that the constructor and the configuration use, not at PATH.
  return std::filesystem::exists("/usr/sbin/nginx") &&
         std::filesystem::exists("/usr/sbin/fcgiwrap") &&
         std::filesystem::exists("/usr/lib/git-core/git-http-backend");
}

GitHttpServer::GitHttpServer(const std::string& root, Options options) : options_(options) {
  const std::string& d = dir_.path();
  // nginx creates the last level of its temporary paths but not their parent, so the parent must
  // exist before it starts.
  std::filesystem::create_directories(d + "/tmp");
  std::string err;
  // htpasswd with a bcrypt hash of the test password.
  std::string hash;
  // -n prints the entry instead of writing a file, and -b takes the password from the arguments,
  // so nothing is prompted for.
  RunCommand({"htpasswd", "-nbB", options_.username, options_.password}, &hash, &err);
  WriteFile(d + "/htpasswd", hash);
  if (options_.tls) {
    // Clients check an IP address against the subjectAltName, so the common name alone would not
    // do. -nodes leaves the key without a passphrase, which nginx would otherwise ask for at
    // start.
    RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=" + options_.address, "-addext", "subjectAltName=IP:" + options_.address,
                "-keyout", d + "/key.pem", "-out", d + "/cert.pem"},
               nullptr, &err);
  }
  // The flags exist before nginx starts, so the first request already meets the chosen state. A
  // redirect after authentication may get a file too, but its rule does not look at it.
  for (size_t i = 0; i < options_.redirects.size(); ++i) {
    if (options_.redirects[i].active) WriteFile(FlagFile(i), "");
  }
  std::string socket = d + "/fcgi.sock";
  fcgi_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/fcgiwrap", "-s", "unix:" + socket});
  started_ = WaitForFile(socket, fcgi_.get());
  // Without the backend nginx is not started: port_ stays 0, and started_ says why.
  if (!started_) return;
  port_ = FreePort(options_.address);
  std::string listen =
      options_.address + ":" + std::to_string(port_) + (options_.tls ? " ssl" : "");
  const std::string auth = options_.authenticate ? "      auth_basic \"git\";\n"
                                                   "      auth_basic_user_file " +
                                                       d + "/htpasswd;\n"
                                                 : "";
  std::string conf;
  // Started as root, nginx would switch its worker to an unprivileged user, who may lack access to
  // the socket and this folder.
  if (::geteuid() == 0) conf += "user root root;\n";
  // "daemon off" keeps nginx in the foreground, so the ChildProcess holds the server itself.
  // TakeRequests relies on the single worker for log order and on the format of three bare fields
  // followed by three quoted ones.
  conf += "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
          "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
          "  log_format requests '$request_method $request_uri $status \"$http_authorization\" "
          "\"$http_x_extra\" \"$http_user_agent\"';\n"
          "  access_log " +
          d + "/access.log requests;\n  client_body_temp_path " + d +
          "/tmp/body;\n  fastcgi_temp_path " + d +
          "/tmp/fastcgi;\n"
          "  proxy_temp_path " +
          d + "/tmp/proxy;\n  uwsgi_temp_path " + d +
          "/tmp/uwsgi;\n"
          "  scgi_temp_path " +
          d +
          "/tmp/scgi;\n"
          "  server {\n    listen " +
          listen + ";\n";
  if (options_.tls) {
    conf += "    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d + "/key.pem;\n";
  }
  // Zero lifts nginx's default limit of 1 MB, which would refuse larger pushes with 413.
  conf += "    client_max_body_size 0;\n";
  std::string after_authentication;
  for (size_t i = 0; i < options_.redirects.size(); ++i) {
    const Redirect& redirect = options_.redirects[i];
    std::string from;
    // Escapes dots, so "/r.git/" becomes "/r\.git/" and does not match "/rxgit/". Other regular
    // expression characters pass through unchanged.
    for (char c : redirect.from) from += c == '.' ? std::string("\\.") : std::string(1, c);
    // With from "/moved/", a request for /moved/r.git/info/refs leaves r.git/info/refs in $1,
    // which is put after the target. nginx appends the query by itself.
    std::string rule = "rewrite ^" + from + "(.*)$ " + redirect.to + "$1 " +
                       (redirect.permanent ? "permanent" : "redirect") + ";";
    if (redirect.after_authentication) {
      // try_files runs after the access check; its fallback redirects.
      std::string named = "@redirect" + std::to_string(i);
      // The prefix location takes these paths away from "location /", so it has to repeat the
      // authentication lines. The index in the fallback's name keeps several redirects apart.
      after_authentication += "    location ^~ " + redirect.from + " {\n" + auth +
                              "      try_files /.vtr-no-such-file " + named + ";\n    }\n" +
                              "    location " + named + " { " + rule + " }\n";
    } else {
      // Before any location: nothing is asked first.
      conf += "    if (-f " + FlagFile(i) + ") { " + rule + " }\n";
    }
  }
  // The exact match answers the log probe without credentials and without reaching git or the
  // proxy target, so it works in each mode.
  conf += std::string("    location = ") + kSyncPath + " { return 204; }\n" + after_authentication +
          "    location / {\n" +
          (options_.forward_proxy ? ForwardProxy(options_)
                                  : auth + GitBackend(root, socket, options_.protocol_v2)) +
          "    }\n  }\n}\n";
  WriteFile(d + "/nginx.conf", conf);
  nginx_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf"});
  started_ = WaitForAddress(options_.address, port_, nginx_.get());
  if (!started_) {
    // nginx's stderr is included because some errors, such as a faulty configuration, can occur
    // before the error log is in use.
    log_ = nginx_->Stderr() + ReadFile(d + "/error.log");
    started_ << "\nnginx's error log:\n" << ReadFile(d + "/error.log");
  }
}

GitHttpServer::~GitHttpServer() {
  // The front end goes first, so nginx does not pass a request to a backend that has already gone.
  nginx_.reset();
  fcgi_.reset();
}

std::string GitHttpServer::base_url() const {
  return std::string(options_.tls ? "https" : "http") + "://" + options_.address + ":" +
         std::to_string(port_);
}

std::string GitHttpServer::FlagFile(size_t index) const {
  return dir_.path() + "/redirect-" + std::to_string(index);
}

void GitHttpServer::SetRedirecting(size_t index, bool active) {
  if (active) {
    WriteFile(FlagFile(index), "");
  } else {
    // remove merely returns false for a file that does not exist, so switching off twice does no
    // harm.
    std::filesystem::remove(FlagFile(index));
  }
}

std::vector<GitHttpServer::Request> GitHttpServer::TakeRequests() {
  // One worker answers and logs in order: once a request made now is in
  // the log, so is every request answered before it.
  const std::string sync = std::string(kSyncPath) + "?" + std::to_string(++syncs_);
  // -k accepts the self-signed certificate, and --noproxy keeps a proxy from the environment from
  // taking the request, which would then be missing from this log.
  RunCommand({"curl", "-sk", "--noproxy", "*", "-o", "/dev/null", base_url() + sync});
  const std::string log = dir_.path() + "/access.log";
  std::string text;
  // The rising number makes each probe unique, and the space after it keeps "?1" from matching
  // "?10".
  EXPECT_TRUE(WaitUntil("nginx to log " + sync, [&] {
    text = ReadFile(log);
    return text.find(sync + " ") != std::string::npos;
  }));
  // Truncated, not replaced: nginx keeps appending to the file it opened.
  EXPECT_EQ(::truncate(log.c_str(), 0), 0) << log;
  std::vector<Request> requests;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Request request;
    fields >> request.method >> request.uri >> request.status;
    // Leaves out the probe's own line, so callers see just their clients' requests.
    if (request.uri.rfind(kSyncPath, 0) == 0) continue;
    // Two quoted fields; nginx escapes quotes inside them.
    std::vector<std::string> quoted;
    // Takes the text between successive pairs of quotes: "Basic abc" "-" "git/2" gives three
    // entries. nginx writes "-" for an absent header, which becomes "" here.
    for (size_t open = line.find('"'); open != std::string::npos;) {
      size_t close = line.find('"', open + 1);
      if (close == std::string::npos) break;
      quoted.push_back(line.substr(open + 1, close - open - 1));
      if (quoted.back() == "-") quoted.back().clear();
      open = line.find('"', close + 1);
    }
    // With another number of quoted fields the header values stay empty rather than being assigned
    // to the wrong names.
    if (quoted.size() == 3) {
      request.authorization = quoted[0];
      request.extra = quoted[1];
      request.user_agent = quoted[2];
    }
    requests.push_back(request);
  }
  return requests;
}

}  // namespace vtr::testing_support
