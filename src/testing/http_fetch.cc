#include "testing/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/format.h"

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query unescaping: "+" is a blank, "%XX" a byte. Malformed escapes answer
// false (the pair is then skipped).
bool Unescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out->push_back(' ');
    } else if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(in[i]);
    }
  }
  return true;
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
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string_view pair(text.data() + start, end - start);
    start = end + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), &value)) continue;
    if (key == name) return value;
  }
  return std::string();
}

}  // namespace vtr::suite::http
