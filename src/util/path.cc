/*
 * Compares cleaned path text alone, so symbolic links are not resolved.
 */
#include "util/path.h"

#include "golang/path.h"

namespace vtr::util {

bool IsWithin(std::string_view dir, std::string_view path) {
  std::string base = golang::CleanPath(dir);
  std::string cleaned = golang::CleanPath(path);
  if (cleaned == base) return true;
  if (base == "/") return cleaned.starts_with("/");
  // Cleaning leaves ".." only at the front; "..a" still counts as inside.
  if (base == ".")
    return cleaned != ".." && !cleaned.starts_with("../") && !cleaned.starts_with("/");
  // The slash test keeps "/ab" out of "/a".
  return cleaned.size() > base.size() && cleaned.starts_with(base) && cleaned[base.size()] == '/';
}

}  // namespace vtr::util
