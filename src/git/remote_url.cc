/*
 * Sorts repository URLs by transport and pulls user names and passwords out of them by plain text
 * scanning, with no state kept between calls. SplitCredentials first asks TransportOf for the
 * kind, cuts the authority out of http(s) and ssh URLs, and runs PercentDecode on the pieces only
 * after the cuts.
 */
#include "git/remote_url.h"

namespace vtr::git {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the percent sign, so a trailing "%4" stays literal. In "%2F", 2 *
    // 16 + 15 gives 47, a slash; output is not rescanned, so "%2541" yields "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Transport TransportOf(std::string_view url) {
  if (StartsWith(url, "http://") || StartsWith(url, "https://")) return Transport::kHttp;
  if (StartsWith(url, "ssh://") || StartsWith(url, "git+ssh://") || StartsWith(url, "ssh+git://")) {
    return Transport::kSsh;
  }
  if (StartsWith(url, "git://")) return Transport::kGit;
  if (StartsWith(url, "file://")) return Transport::kFile;
  size_t scheme = url.find("://");
  size_t helper = url.find("::");
  if (scheme != std::string_view::npos || helper != std::string_view::npos) {
    return Transport::kOther;
  }
  // git's own rule: a colon before the first slash makes the scp form.
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  // "host:dir/repo" is ssh, while "./a:b" has its slash first and is a local path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    return Transport::kSsh;
  }
  return url.empty() ? Transport::kOther : Transport::kFile;
}

SplitURL SplitCredentials(std::string_view url) {
  SplitURL split{std::string(url), "", ""};
  Transport transport = TransportOf(url);
  if (transport != Transport::kHttp && transport != Transport::kSsh) return split;
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return split;  // scp form: no password possible
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  // The last "@" up to the authority's end counts: "me:p@ss@host/x" gives host "host", and an "@"
  // in the path is ignored.
  size_t at = url.rfind('@', end);
  if (at == std::string_view::npos || at < authority) return split;
  std::string_view userinfo = url.substr(authority, at - authority);
  // The first colon divides, so "me:a:b" has password "a:b".
  size_t colon = userinfo.find(':');
  std::string_view user = userinfo.substr(0, colon);
  std::string_view rest = url.substr(at + 1);
  split.username = PercentDecode(user);
  if (colon != std::string_view::npos) split.password = PercentDecode(userinfo.substr(colon + 1));
  if (transport == Transport::kHttp) {
    split.url = std::string(url.substr(0, authority)) + std::string(rest);
  } else {
    // Puts the user name back still encoded, as it stood in the URL.
    split.url = std::string(url.substr(0, authority)) + std::string(user) + "@" + std::string(rest);
    split.username.clear();
    split.password.clear();
  }
  return split;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters without
    // this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace vtr::git
