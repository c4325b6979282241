/*
 * Escapes text for HTML and for JavaScript strings, each function making one pass over its input
 * and returning a new string. The HTML pass works on single bytes, while the JavaScript pass
 * decodes non-ASCII runes to decide whether each is printable.
 */
#include "gotmpl/text_escape.h"

#include "golang/strconv.h"
#include "golang/utf8.h"

namespace vtr::gotmpl {
namespace {

const char* const kUpperHex = "0123456789ABCDEF";

}  // namespace

std::string HTMLEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Bytes of a multi-byte UTF-8 sequence are all 0x80 or above, so they match no case and are
  // copied unchanged.
  for (char c : s) {
    switch (c) {
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '\0': out.append("\xEF\xBF\xBD"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string JSEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // ASCII test.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out.append("\\\\"); break;
        case '\'': out.append("\\'"); break;
        case '"': out.append("\\\""); break;
        case '<': out.append("\\u003C"); break;
        case '>': out.append("\\u003E"); break;
        case '&': out.append("\\u0026"); break;
        case '=': out.append("\\u003D"); break;
        default:
          if (c < ' ') {
            out.append("\\u00");
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t width = golang::DecodeRune(s.substr(i), &r);
    if (golang::IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", r);
      out.append(buf);
    }
    i += width;
  }
  return out;
}

}  // namespace vtr::gotmpl
