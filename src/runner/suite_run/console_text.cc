/*
 * Turns control and malformed bytes into visible escapes, copying plain ASCII straight through and
 * decoding anything else one character at a time.
 */
#include "runner/suite_run/console_text.h"

#include "golang/utf8.h"

namespace vtr::runner::suite_run {
namespace {

void AppendEscape(unsigned char byte, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xf]);
}

// False only asks for a closer look: any byte from 0x7f up, even in a valid letter, takes the slow
// path.
bool Harmless(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string ConsoleSafe(std::string_view text) {
  if (Harmless(text)) return std::string(text);  // the common case: plain ASCII
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        AppendEscape(c, &out);
      } else {
        out.push_back(static_cast<char>(c));
      }
      text.remove_prefix(1);
      continue;
    }
    uint32_t rune;
    size_t width = golang::DecodeRune(text, &rune);
    // A real U+FFFD in the text is three bytes wide and passes; width 1 marks a bad byte.
    bool invalid = rune == golang::kRuneError && width == 1;
    if (invalid || (rune >= 0x80 && rune <= 0x9f)) {
      // U+009B is encoded as c2 9b, so it comes out as "\xc2\x9b".
      for (size_t i = 0; i < width; ++i) AppendEscape(static_cast<unsigned char>(text[i]), &out);
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace vtr::runner::suite_run
