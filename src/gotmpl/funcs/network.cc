// getHostByName: one address of a host name, chosen at random.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

Result<Value> GetHostByName(Args a) {
  addrinfo hints{};
  // Asks for IPv4 and IPv6 alike; fixing the socket type keeps each address from being listed once
  // per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::vector<std::string> addrs;
  if (getaddrinfo(std::string(a[0].str()).c_str(), nullptr, &hints, &res) == 0) {
    for (addrinfo* p = res; p; p = p->ai_next) {
      char host[NI_MAXHOST];
      // NI_NUMERICHOST yields the address as text without a reverse lookup.
      if (getnameinfo(p->ai_addr, p->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
          0) {
        // Duplicates are dropped so that each distinct address is equally likely.
        if (std::find(addrs.begin(), addrs.end(), host) == addrs.end()) addrs.emplace_back(host);
      }
    }
    freeaddrinfo(res);
  }
  // Covers a failed lookup too, and keeps size() - 1 below from wrapping.
  if (addrs.empty()) return Error("invalid argument to Intn");
  // One engine per thread, seeded once, so no lock is needed.
  thread_local std::mt19937 engine{std::random_device{}()};
  return Str(addrs[std::uniform_int_distribution<size_t>(0, addrs.size() - 1)(engine)]);
}

}  // namespace

void AddNetworkFuncs(FuncMap* m) { Def(m, "getHostByName", GetHostByName, {P::kString}); }

}  // namespace vtr::gotmpl::funcs
