/*
 * Cleans and joins slash-separated paths purely as text. JoinPath glues its two sides together and
 * leaves the resolving of "." and ".." to CleanPath.
 */
#include "golang/path.h"

#include <vector>

namespace vtr::golang {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // "<=" lets an empty last element through; start then passes size() and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing to keep
    } else if (part == "..") {
      // A kept ".." has no name to cancel, so "../.." stays whole, while "a/../../b" becomes
      // "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  return CleanPath(joined);
}

}  // namespace vtr::golang
