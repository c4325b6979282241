#include "testing/model.h"

#include <algorithm>
#include <random>

#include "golang/url.h"
#include "testing/file_io.h"
#include "testing/suite_codec.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace vtr::suite {
namespace {

constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";

// Query escaping: unreserved characters stay, a blank becomes "+", every
// other byte "%XX".
std::string RandomBoundary() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(60);
  for (int i = 0; i < 30; ++i) {
    unsigned byte = static_cast<unsigned>(engine() & 0xFF);
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 15]);
  }
  return boundary;
}

std::string EscapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool TestCase::InScope(const std::vector<std::string>& names) const {
  return names.empty() || std::find(names.begin(), names.end(), Name) != names.end();
}

std::vector<std::string> SortedKeysStringMap::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  for (const auto& [k, v] : *this) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string SortedKeysStringMap::GetValue(const std::string& key) const {
  auto it = find(key);
  if (it == end()) return std::string();
  if (it->second.is_string()) return it->second.get<std::string>();
  if (it->second.is_object()) {
    auto verifier = GetVerifier(key);
    return verifier ? verifier->Value : std::string();
  }
  return std::string();
}

std::optional<Verifier> SortedKeysStringMap::GetVerifier(const std::string& key) const {
  auto it = find(key);
  if (it == end() || !it->second.is_object()) return std::nullopt;
  // The mapping is read the way a suite file would be: written as YAML and
  // read back into the record.
  auto node = yaml::FromJson(it->second);
  if (!node.ok()) return std::nullopt;
  std::string text = yaml::Emit(*node);
  auto doc = yaml::ParseDocument(text);
  if (!doc.ok()) return std::nullopt;
  auto decoded = DecodeVerifier(*doc);
  if (decoded.error) return std::nullopt;
  return decoded.value;
}

Result<std::optional<BodyStream>> Request::GetBody() {
  if (!Form.empty()) {
    auto it = Header.find(std::string(kContentType));
    const std::string content_type = it == Header.end() ? std::string() : it->second;
    if (content_type == kMultipart) {
      const std::string boundary = RandomBoundary();
      std::string data;
      bool first = true;
      for (const auto& [name, value] : Form) {
        data += first ? "--" : "\r\n--";
        first = false;
        data += boundary;
        data += "\r\nContent-Disposition: form-data; name=\"";
        data += EscapeQuotes(name);
        data += "\"\r\n\r\n";
        data += value;
      }
      data += first ? "--" : "\r\n--";
      data += boundary;
      data += "--\r\n";
      Header[std::string(kContentType)] = std::string(kMultipart) + "; boundary=" + boundary;
      return std::optional<BodyStream>(BodyStream{std::move(data)});
    }
    if (content_type == kUrlEncoded) {
      std::string data;
      for (const auto& [name, value] : Form) {  // ordered by name
        if (!data.empty()) data.push_back('&');
        data += golang::QueryEscape(name);
        data.push_back('=');
        data += golang::QueryEscape(value);
      }
      return std::optional<BodyStream>(BodyStream{std::move(data)});
    }
    return std::optional<BodyStream>();
  }
  if (!Body.Value.empty()) return std::optional<BodyStream>(BodyStream{Body.Value});
  if (!BodyFromFile.empty()) {
    auto data = ReadFile(BodyFromFile);
    if (!data.ok()) return data.error();
    return std::optional<BodyStream>(BodyStream{std::move(*data)});
  }
  return std::optional<BodyStream>();
}

}  // namespace vtr::suite
