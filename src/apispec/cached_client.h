// A caching HTTP transport for schema downloads.
//
//   CachedClient& client = CachedClient::Default();
//   Result<HttpAnswer> answer = client.RoundTrip({.url = address});
//
// Every answer is kept by the request's full address, whatever its status
// (a 404 stays the answer for that address), for the life of the process;
// entries are never refreshed or removed. A request that fails in transport
// is not kept. Only the address is the key: method, header fields and body
// of later requests for the same address are not looked at.
//
// Thread safety: all operations may be called from any thread. Lookups and
// stores take one lock; the download itself runs outside it, so two
// concurrent first requests for an address may both be sent, and the later
// store wins.
#ifndef VTR_APISPEC_CACHED_CLIENT_H_
#define VTR_APISPEC_CACHED_CLIENT_H_

#include <map>
#include <mutex>
#include <string>

#include "apispec/http_client.h"

namespace vtr::apispec {

class CachedClient : public HttpTransport {
 public:
  // Sends misses through `next`, which must outlive this object.
  explicit CachedClient(HttpTransport* next) : next_(next) {}

  CachedClient(const CachedClient&) = delete;
  CachedClient& operator=(const CachedClient&) = delete;

  // The process's instance, over DefaultHttpClient().
  static CachedClient& Default();

  // The kept answer for request.url (a copy, body included), or the answer
  // of `next`, which is then kept.
  Result<HttpAnswer> RoundTrip(const HttpRequest& request) override;

  // Number of addresses kept.
  size_t size() const;

 private:
  HttpTransport* next_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpAnswer> cache_;  // guarded by mutex_
};

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_CACHED_CLIENT_H_
