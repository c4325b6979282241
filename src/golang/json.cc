/*
 * Appends scalars to a caller's string as JSON text, following Go's output. Strings are walked
 * rune by rune, with plain ASCII copied at once and the rest escaped or checked as UTF-8. Floats
 * take their digits from FormatFloat and are then adjusted to JSON's exponent style.
 */
#include "golang/json.h"

#include <cmath>

#include "golang/strconv.h"
#include "golang/utf8.h"

namespace vtr::golang {

void AppendJSONString(std::string* out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                  (!escape_html || (b != '<' && b != '>' && b != '&'));
      if (safe) {
        out->push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      switch (b) {
        case '\\': out->append("\\\\"); break;
        case '"': out->append("\\\""); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
          out->append("\\u00");
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t width = DecodeRune(s.substr(i), &r);
    // Width 1 marks a byte that failed to decode; a correctly encoded U+FFFD is three bytes wide
    // and is copied unchanged below.
    if (width == 1 && r == kRuneError) {
      out->append("\\ufffd");
      ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      i += width;
      continue;
    }
    out->append(s.substr(i, width));
    i += width;
  }
  out->push_back('"');
}

Status AppendJSONFloat(std::string* out, double f, int bits) {
  if (std::isnan(f) || std::isinf(f)) {
    return Error("json: unsupported value: " + FormatFloat(f, 'g', -1, bits));
  }
  double abs = std::fabs(f);
  char fmt = 'f';
  if (abs != 0) {
    if (bits == 64 && (abs < 1e-6 || abs >= 1e21)) fmt = 'e';
    // Compared as float, because 1e-6f widened to double lies just below 1e-6 and would wrongly
    // switch to exponent form.
    if (bits == 32 && (static_cast<float>(abs) < 1e-6f || static_cast<float>(abs) >= 1e21f)) {
      fmt = 'e';
    }
  }
  std::string text = FormatFloat(f, fmt, -1, bits);
  if (fmt == 'e') {
    // e-09 becomes e-9
    size_t n = text.size();
    // FormatFloat pads exponents to two digits, so "1e-07" loses the character at n - 2.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
  }
  out->append(text);
  return Ok();
}

}  // namespace vtr::golang
