/*
 * Brings up a private sshd in steps that depend on each other: keys first, then a port, then the
 * known_hosts and config files that embed both, then the daemon. The outcome is kept in started_,
 * which callers check before they use the URL or SSH command built from the same directory and
 * port. The destructor stops the daemon and waits for it.
 */
#include "support/ssh_server.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vtr::testing_support {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

std::string UserName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

bool SshServer::Available() { return ::geteuid() == 0 && ::access(kSshd, X_OK) == 0; }

SshServer::SshServer() {
  // Leaves started_ at its initial failure, port_ at 0 and sshd_ null, so log() returns an empty
  // string and the destructor has nothing to stop.
  if (!Available()) return;
  const std::string d = dir_.path();
  for (const char* key : {"host", "client", "stranger"}) {
    std::string err;
    if (RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key, "-f", d + "/" + key},
                   nullptr, &err) != 0) {
      started_ = ::testing::AssertionFailure() << "ssh-keygen failed: " << err;
      return;
    }
  }
  // Only the client key is listed, so a login with the stranger key is refused.
  WriteFile(d + "/authorized_keys", ReadFile(d + "/client.pub"));
  ::chmod((d + "/authorized_keys").c_str(), 0600);
  port_ = FreePort();
  std::string host_pub = ReadFile(d + "/host.pub");
  WriteFile(known_hosts(), "[127.0.0.1]:" + std::to_string(port_) + " " + host_pub);
  WriteFile(d + "/sshd_config", "Port " + std::to_string(port_) +
                                    "\n"
                                    "ListenAddress 127.0.0.1\n"
                                    "HostKey " +
                                    d +
                                    "/host\n"
                                    "AuthorizedKeysFile " +
                                    d +
                                    "/authorized_keys\n"
                                    "PasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\n"
                                    "PermitRootLogin prohibit-password\n"
                                    "StrictModes no\n"
                                    "UsePAM no\n"
                                    "PidFile " +
                                    d + "/sshd.pid\n");
  ::mkdir("/run/sshd", 0755);  // the privilege separation directory
  // -D keeps sshd in the foreground, so the child is the daemon itself and SIGTERM reaches it; -e
  // sends its log to standard error, which the wait below and log() read.
  sshd_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kSshd, "-D", "-e", "-f", d + "/sshd_config"});
  started_ = sshd_->WaitForStderr("Server listening on");
}

SshServer::~SshServer() {
  if (sshd_) {
    sshd_->Signal(SIGTERM);
    sshd_->Wait();
  }
}

std::string SshServer::base_url() const {
  return "ssh://" + UserName() + "@127.0.0.1:" + std::to_string(port_);
}

// IdentitiesOnly keeps keys from an agent from being offered in place of `key`, and BatchMode
// makes ssh fail instead of prompting. Both paths stand in single quotes, so neither may contain
// one.
std::string SshServer::SshCommand(const std::string& key, const std::string& hosts) const {
  return "ssh -i '" + key + "' -o IdentitiesOnly=yes -o BatchMode=yes -o UserKnownHostsFile='" +
         hosts + "' -o StrictHostKeyChecking=yes -o GlobalKnownHostsFile=/dev/null";
}

std::string SshServer::log() { return sshd_ ? sshd_->Stderr() : std::string(); }

}  // namespace vtr::testing_support
