// A real ssh server for tests: the system's sshd on a loopback port with a
// host key and one authorised client key made at start, serving the git
// repositories of the user running the test. Needs sshd and root (sshd
// drops privileges for the login user); tests skip without them.
#ifndef VTR_TESTS_SUPPORT_SSH_SERVER_H_
#define VTR_TESTS_SUPPORT_SSH_SERVER_H_

#include <memory>
#include <string>

#include "support/process.h"

namespace vtr::testing_support {

class SshServer {
 public:
  SshServer();
  ~SshServer();

  static bool Available();

  // Success once sshd listens; else why not.
  const ::testing::AssertionResult& started() const { return started_; }
  int port() const { return port_; }
  // "ssh://USER@127.0.0.1:PORT" followed by an absolute path names a repository.
  std::string base_url() const;
  // The authorised client key, a key the server does not know, and a
  // known_hosts file holding the server's host key.
  std::string client_key() const { return dir_.path() + "/client"; }
  std::string stranger_key() const { return dir_.path() + "/stranger"; }
  std::string known_hosts() const { return dir_.path() + "/known_hosts"; }
  // A GIT_SSH_COMMAND that logs in with `key` and trusts only `known_hosts`.
  std::string SshCommand(const std::string& key, const std::string& known_hosts) const;
  std::string log();

 private:
  TempDir dir_;
  int port_ = 0;
  ::testing::AssertionResult started_ = ::testing::AssertionFailure() << "sshd was not started";
  std::unique_ptr<ChildProcess> sshd_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_SSH_SERVER_H_
