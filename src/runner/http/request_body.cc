/*
 * Turns the form, text or file of a rendered request into the bytes to send. GetBody takes the
 * first source that has content, and for a multipart form it also writes the boundary back into
 * the request's header, so callers must read the header after the call.
 */
#include "runner/http/request_body.h"

#include <random>
#include <string_view>

#include "golang/url.h"
#include "testing/file_io.h"

namespace vtr::runner::http {
namespace {

constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";

// A multipart boundary: 30 random bytes in hex.
std::string RandomBoundary() {
  // One engine per thread, seeded on the thread's first call, so no lock is needed.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(60);
  for (int i = 0; i < 30; ++i) {
    unsigned byte = static_cast<unsigned>(engine() & 0xFF);
    // High half first: byte 0xA7 gives "a7". The 60 characters stay under the 70 that multipart
    // allows.
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 15]);
  }
  return boundary;
}

// Keeps a quote in a field name from ending the quoted name early: a"b becomes a\"b.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::optional<BodyStream>> GetBody(suite::Request* request) {
  if (!request->Form.empty()) {
    auto it = request->Header.find(std::string(kContentType));
    const std::string content_type = it == request->Header.end() ? std::string() : it->second;
    if (content_type == kMultipart) {
      const std::string boundary = RandomBoundary();
      std::string data;
      bool first = true;
      for (const auto& [name, value] : request->Form) {
        // The line break before a later delimiter belongs to the delimiter, not to the value it
        // follows.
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
      request->Header[std::string(kContentType)] =
          std::string(kMultipart) + "; boundary=" + boundary;
      return std::optional<BodyStream>(BodyStream{std::move(data)});
    }
    if (content_type == kUrlEncoded) {
      std::string data;
      for (const auto& [name, value] : request->Form) {  // ordered by name
        if (!data.empty()) data.push_back('&');
        // Escaping keeps a "&" or "=" inside a name or value from being read as a separator: "a&b"
        // is sent as "a%26b".
        data += golang::QueryEscape(name);
        data.push_back('=');
        data += golang::QueryEscape(value);
      }
      return std::optional<BodyStream>(BodyStream{std::move(data)});
    }
    // Once Form has entries, Body and BodyFromFile are not consulted, even when the content type
    // yields no body.
    return std::optional<BodyStream>();
  }
  if (!request->Body.Value.empty())
    return std::optional<BodyStream>(BodyStream{request->Body.Value});
  if (!request->BodyFromFile.empty()) {
    auto data = suite::ReadFile(request->BodyFromFile);
    if (!data.ok()) return data.error();
    return std::optional<BodyStream>(BodyStream{std::move(*data)});
  }
  return std::optional<BodyStream>();
}

}  // namespace vtr::runner::http
