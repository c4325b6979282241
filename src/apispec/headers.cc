/*
 * Looks up a header and cuts its first value at ";": "text/html; charset=utf-8" gives "text/html".
 */
#include "apispec/headers.h"

namespace vtr::apispec {

std::string GetFirstHeaderValue(const HeaderMap& header, const std::string& key) {
  auto it = header.find(key);
  if (it == header.end() || it->second.empty()) return "";
  const std::string& value = it->second.front();
  return value.substr(0, value.find(';'));
}

}  // namespace vtr::apispec
