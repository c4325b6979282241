#include "support/git_http_server.h"

#include <unistd.h>

#include <filesystem>

namespace vtr::testing_support {

bool GitHttpServer::Available() {
  return std::filesystem::exists("/usr/sbin/nginx") &&
         std::filesystem::exists("/usr/sbin/fcgiwrap") &&
         std::filesystem::exists("/usr/lib/git-core/git-http-backend");
}

GitHttpServer::GitHttpServer(const std::string& root, Options options) : options_(options) {
  const std::string& d = dir_.path();
  std::filesystem::create_directories(d + "/tmp");
  std::string err;
  // htpasswd with a bcrypt hash of the test password.
  std::string hash;
  RunCommand({"htpasswd", "-nbB", options_.username, options_.password}, &hash, &err);
  WriteFile(d + "/htpasswd", hash);
  if (options_.tls) {
    RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                d + "/key.pem", "-out", d + "/cert.pem"},
               nullptr, &err);
  }
  std::string socket = d + "/fcgi.sock";
  fcgi_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/fcgiwrap", "-s", "unix:" + socket});
  started_ = WaitForFile(socket, fcgi_.get());
  if (!started_) return;
  port_ = FreePort();
  std::string listen = "127.0.0.1:" + std::to_string(port_) + (options_.tls ? " ssl" : "");
  std::string conf;
  if (::geteuid() == 0) conf += "user root root;\n";
  conf += "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
          "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
          "  client_body_temp_path " +
          d + "/tmp/body;\n  fastcgi_temp_path " + d +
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
  conf +=
      "    client_max_body_size 0;\n"
      "    location / {\n"
      "      auth_basic \"git\";\n      auth_basic_user_file " +
      d +
      "/htpasswd;\n"
      "      include /etc/nginx/fastcgi_params;\n"
      "      fastcgi_param SCRIPT_FILENAME /usr/lib/git-core/git-http-backend;\n"
      "      fastcgi_param GIT_PROJECT_ROOT " +
      root +
      ";\n"
      "      fastcgi_param GIT_HTTP_EXPORT_ALL \"\";\n"
      "      fastcgi_param PATH_INFO $uri;\n"
      "      fastcgi_param REMOTE_USER $remote_user;\n"
      "      fastcgi_pass unix:" +
      socket +
      ";\n"
      "    }\n  }\n}\n";
  WriteFile(d + "/nginx.conf", conf);
  nginx_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf"});
  started_ = WaitForPort(port_, nginx_.get());
  if (!started_) {
    log_ = nginx_->Stderr() + ReadFile(d + "/error.log");
    started_ << "\nnginx's error log:\n" << ReadFile(d + "/error.log");
  }
}

GitHttpServer::~GitHttpServer() {
  nginx_.reset();
  fcgi_.reset();
}

std::string GitHttpServer::base_url() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vtr::testing_support
