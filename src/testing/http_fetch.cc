#include "testing/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/format.h"
#include "util/query.h"

namespace vtr::suite::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

Result<std::string> Perform(const std::string& method, const std::string& url,
                            const std::string* content_type, const std::string* body) {
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error(util::Sprintf("%s %q: cannot create a request", method, url));
  std::string answer;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    std::string header = content_type->empty() ? "Content-Type;" : "Content-Type: " + *content_type;
    headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  }
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    return Error(util::Sprintf("%s %q: %s", method, url,
                               error[0] ? std::string(error) : curl_easy_strerror(rc)));
  }
  return answer;
}

}  // namespace

Result<std::string> Get(const std::string& url) { return Perform("Get", url, nullptr, nullptr); }

Result<std::string> Post(const std::string& url, const std::string& content_type,
                         const std::string& body) {
  return Perform("Post", url, &content_type, &body);
}

Result<std::string> QueryValue(const std::string& url, const std::string& name) {
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return Error(util::Sprintf("parse %q: cannot parse", url));
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Error(util::Sprintf("parse %q: %s", url, curl_url_strerror(rc)));
  char* query = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  if (rc != CURLUE_OK || query == nullptr) return std::string();
  std::string text(query);
  curl_free(query);
  return util::FirstQueryValue(text, name);
}

}  // namespace vtr::suite::http
