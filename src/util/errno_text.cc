/*
 * Gives the C library's description of an errno value with a lower-case start, or the number when
 * there is none.
 */
#include "util/errno_text.h"

#include <cstring>

namespace vtr::util {

std::string ErrnoText(int err) {
  const char* description = ::strerrordesc_np(err);
  std::string text = description ? description : "errno " + std::to_string(err);
  // Two leading capitals are taken for an acronym and kept.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace vtr::util
