/*
 * Performs GET requests with libcurl, giving each call an easy handle of its own and joining the
 * calls through one share handle. libcurl guards the shared data by calling back into Lock and
 * Unlock. Headers, body and error text belong to the single call, so parallel calls meet only in
 * the share.
 */
#include "runner/kubernetes/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "util/format.h"

namespace vtr::kubernetes {

// The state the requests share, with the locks libcurl asks for.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

// `user` is the array of mutexes, indexed by the kind of data, so a name lookup does not wait for
// the connection pool. The access mode is ignored: readers exclude each other too.
void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<std::mutex*>(user)[data].unlock(); }

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * count;
}

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

HttpClient& HttpClient::Shared() {
  static HttpClient* client = new HttpClient();  // kept for the process's life
  return *client;
}

HttpClient::HttpClient() : share_(new Share) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  share_->handle = curl_share_init();
  curl_share_setopt(share_->handle, CURLSHOPT_LOCKFUNC, Lock);
  curl_share_setopt(share_->handle, CURLSHOPT_UNLOCKFUNC, Unlock);
  curl_share_setopt(share_->handle, CURLSHOPT_USERDATA, share_->locks);
  curl_share_setopt(share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

HttpClient::~HttpClient() {
  // The handle goes before the mutexes, since libcurl may still call Lock and Unlock while closing
  // it.
  curl_share_cleanup(share_->handle);
  delete share_;
}

Result<HttpResponse> HttpClient::Get(const std::string& url,
                                     const std::vector<std::string>& headers) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error(util::Sprintf("Get %q: cannot create a request", url));
  curl_slist* header_list = nullptr;
  for (const auto& h : headers) header_list = curl_slist_append(header_list, h.c_str());

  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share_->handle);
  if (const char* bundle = Env("CURL_CA_BUNDLE") ? Env("CURL_CA_BUNDLE") : Env("SSL_CERT_FILE")) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
  }
  if (const char* dir = Env("SSL_CERT_DIR")) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);

  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl keeps a pointer to the list and does not copy it, so it is freed only after the
  // transfer.
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    // The buffer stays empty when libcurl has no detail to give, and the general text for the code
    // stands in. A status such as 404 does not by itself lead here, as it leaves the code at
    // CURLE_OK.
    std::string reason = error[0] ? error : curl_easy_strerror(code);
    return Error(util::Sprintf("Get %q: %s", url, reason));
  }
  return response;
}

}  // namespace vtr::kubernetes
