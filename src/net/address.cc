/*
 * Parses an address with libcurl's URL API and answers its query undecoded, wording each failure
 * as an error that quotes the address.
 */
#include "net/address.h"

#include <curl/curl.h>

#include <memory>

#include "util/format.h"

namespace vtr::net {

Result<std::string> RawQuery(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return Error(util::Sprintf("parse %q: cannot parse the address", address));
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (rc != CURLUE_OK) return Error(util::Sprintf("parse %q: %s", address, curl_url_strerror(rc)));
  char* query = nullptr;
  rc = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0);
  if (rc == CURLUE_NO_QUERY) return std::string();
  if (rc != CURLUE_OK) return Error(util::Sprintf("parse %q: %s", address, curl_url_strerror(rc)));
  // curl_url_get allocates the query for the caller, so it is copied first and then released with
  // curl_free.
  std::string out(query);
  curl_free(query);
  return out;
}

}  // namespace vtr::net
