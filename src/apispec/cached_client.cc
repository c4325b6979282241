/*
 * Answers repeated downloads from a map and sends misses to the next transport, with no lock held
 * while that runs.
 */
#include "apispec/cached_client.h"

namespace vtr::apispec {

CachedClient& CachedClient::Default() {
  static CachedClient* client = new CachedClient(&DefaultHttpClient());
  return *client;
}

Result<HttpAnswer> CachedClient::RoundTrip(const HttpRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(request.url);
    if (it != cache_.end()) return it->second;
  }
  Result<HttpAnswer> answer = next_->RoundTrip(request);
  // Returning before the store lets a later call for this address try again.
  if (!answer.ok()) return answer;
  std::lock_guard<std::mutex> lock(mutex_);
  cache_[request.url] = *answer;
  return answer;
}

size_t CachedClient::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.size();
}

}  // namespace vtr::apispec
