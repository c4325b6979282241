/*
 * Decides what counts as white space and trims it from both ends of a string. The trims return
 * views into the caller's bytes, so nothing is copied and that text must outlive the result.
 */
#include "golang/strings.h"

#include "golang/utf8.h"

namespace vtr::golang {

bool IsSpace(uint32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // U+2000 to U+200A is one unbroken run, so a range test stands in for eleven more cases.
    default: return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    uint32_t rune;
    size_t width = DecodeRune(text, &rune);
    if (!IsSpace(rune)) break;
    text.remove_prefix(width);
  }
  while (!text.empty()) {
    // The start of the last rune: back over at most three continuation bytes.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    uint32_t rune;
    size_t width = DecodeRune(text.substr(start), &rune);
    if (start + width != text.size()) break;  // not a whole rune: an invalid byte
    if (!IsSpace(rune)) break;
    text.remove_suffix(width);
  }
  return text;
}

std::string_view TrimASCIISpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  // Empty or all-space text ends here; with begin at npos the substr below would throw.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

}  // namespace vtr::golang
