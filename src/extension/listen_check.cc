/*
 * Finds out whether an address can be bound, by binding a throwaway socket to it and closing it
 * without listening. CheckListen picks the TCP or the Unix probe, and a failed system call comes
 * back as text naming the address, the step and the error. Success holds only for that moment,
 * because nothing keeps the address reserved.
 */
#include "extension/listen_check.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::extension {
namespace {

Error ListenError(const std::string& network, const std::string& address, const char* step,
                  int err) {
  return Error(util::Sprintf("listen %s %s: %s: %s", network, address, step, util::ErrnoText(err)));
}

// Binds a socket to `address` ("HOST:PORT", "[HOST]:PORT" or ":PORT" for
// every interface) and lets it go again.
Status CheckTcp(const std::string& address) {
  // The last colon separates the port, so the colons inside a bracketed IPv6 host stay with the
  // host.
  size_t colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port = std::atoi(port_text.c_str());
  // Port 0 passes, and bind then picks a free port.
  if (port < 0 || port > 65535) {
    return Error(util::Sprintf("listen tcp %s: address %s: invalid port", address, port_text));
  }
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
    if (rc != 0) {
      return Error(
          util::Sprintf("listen tcp %s: lookup %s: %s", address, host, ::gai_strerror(rc)));
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ::freeaddrinfo(found);
      return ListenError("tcp", address, "socket", errno);
    }
    // Connections left in TIME_WAIT by an earlier server could otherwise make the bind fail.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    rc = ::bind(fd, found->ai_addr, found->ai_addrlen);
    // Saved at once, because close and freeaddrinfo may change errno.
    int err = errno;
    ::close(fd);
    ::freeaddrinfo(found);
    if (rc != 0) return ListenError("tcp", address, "bind", err);
    return Ok();
  }
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool v6 = fd >= 0;
  if (!v6) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ListenError("tcp", address, "socket", errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (v6) {
    // With IPV6_V6ONLY off, the one socket claims the port for IPv4 as well, so a program holding
    // it on IPv4 alone is noticed too.
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  int err = errno;
  ::close(fd);
  if (rc != 0) return ListenError("tcp", address, "bind", err);
  return Ok();
}

Status CheckUnix(const std::string& path) {
  struct stat st;
  // Whatever exists at the path counts as in use, even a plain file or a dangling symlink, as
  // lstat does not follow links.
  if (::lstat(path.c_str(), &st) == 0) return ListenError("unix", path, "bind", EADDRINUSE);
  sockaddr_un addr{};
  // One byte must stay free for the ending zero, which the zeroed struct supplies: a 108-byte
  // sun_path takes at most 107 bytes of path.
  if (path.size() >= sizeof addr.sun_path) return ListenError("unix", path, "bind", EINVAL);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ListenError("unix", path, "socket", errno);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  // A failed bind made no file, so this returns before the unlink. A successful one leaves a
  // socket file that close does not remove and that would block the server's own bind.
  if (rc != 0) return ListenError("unix", path, "bind", err);
  ::unlink(path.c_str());
  return Ok();
}

}  // namespace

Status CheckListen(const std::string& network, const std::string& address) {
  if (network == "unix") return CheckUnix(address);
  return CheckTcp(address);
}

}  // namespace vtr::extension
