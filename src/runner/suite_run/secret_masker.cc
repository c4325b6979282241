/*
 * Replaces known values in text with "***". Add derives the encoded forms of a value and keeps all
 * forms sorted longest first; Mask and MaskStream both scan through MaskPrefix, which tries a
 * Basic credential before the plain forms. The values as given are kept apart, because decoded
 * credentials are searched for those. MaskPrefix and HoldsSecret take no lock themselves and rely
 * on their caller holding mutex_.
 */
#include "runner/suite_run/secret_masker.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "golang/encoding.h"
#include "golang/url.h"

namespace vtr::runner::suite_run {
namespace {

// What rendering makes of a text in plain text.
std::string TemplateEscaped(std::string_view value) {
  // The spelling has to match the rendered text byte for byte, so quotes are numeric references
  // here, unlike the &quot; and &apos; of the XML report. A NUL becomes the three bytes of U+FFFD.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string JsonEscaped(std::string_view value, bool ascii) {
  std::string quoted = nlohmann::json(std::string(value))
                           .dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// As encoders that keep JSON safe inside HTML write it: <, > and & as
// \u003c, \u003e and \u0026.
std::string HtmlSafeJson(std::string json) {
  // Takes text that is already JSON-escaped. In the other order the backslashes added here would
  // be doubled.
  std::string out;
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Every byte of an ASCII value as \u00XX.
std::string AllEscaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x80) return "";  // not one escape per byte
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

// A path segment's escaping: letters, digits and -._~ stay.
std::string PathEscaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string UrlSafe(std::string base64) {
  for (char& c : base64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return base64;
}

// The Base64 characters that stand for `value` alone wherever it sits in a
// longer text (after "NAME:" in a Basic credential, say): for each of the
// three alignments, the characters whose six bits all come from it.
std::vector<std::string> Base64Cores(std::string_view value) {
  std::vector<std::string> cores;
  // k stands for the bytes before the value, modulo 3. Their content does not matter, as the
  // characters they influence are cut off.
  for (size_t k = 0; k < 3; ++k) {
    std::string encoded = golang::Base64Encode(std::string(k, '\0') + std::string(value));
    // This is 8k/6 rounded up, the first character free of bits from the k bytes before: 0, 2 and
    // 3. For 8 bytes at k = 1, `last` is 72/6 = 12, so characters 2 to 11 are kept. Pieces under
    // five characters are dropped, as they could match unrelated text.
    size_t first = (8 * k + 5) / 6;
    size_t last = 8 * (k + value.size()) / 6;  // one past the last whole character
    if (last > first + 4) cores.push_back(encoded.substr(first, last - first));
  }
  return cores;
}

bool StartsWithBasic(std::string_view text) {
  static constexpr std::string_view kBasic = "basic ";
  if (text.size() < kBasic.size()) return false;
  for (size_t i = 0; i < kBasic.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kBasic[i]) return false;
  }
  return true;
}

std::string UrlSafeBack(std::string_view base64) {
  std::string out(base64);
  for (char& c : out) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return out;
}

bool IsBase64Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' ||
         c == '-' || c == '_';
}

}  // namespace

void SecretMasker::Add(std::string_view value) {
  if (value.empty()) return;
  // Runs before mutex_ is taken, so the hook can call Mask without blocking. It must not call Add,
  // which would wait for itself here.
  std::call_once(first_value_, [this] {
    if (first_value_hook_) first_value_hook_();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  raw_.emplace_back(value);
  // For a value of letters and digits many of these forms are the same text; the search below
  // keeps one of each.
  std::vector<std::string> forms = {std::string(value),
                                    TemplateEscaped(value),
                                    JsonEscaped(value, false),
                                    JsonEscaped(value, true),
                                    HtmlSafeJson(JsonEscaped(value, false)),
                                    HtmlSafeJson(JsonEscaped(value, true)),
                                    AllEscaped(value),
                                    golang::QueryEscape(value),
                                    PathEscaped(value),
                                    golang::Base64Encode(value),
                                    UrlSafe(golang::Base64Encode(value))};
  for (std::string& core : Base64Cores(value)) {
    // The URL-safe copy has to be made first, since the next line moves `core` away.
    forms.push_back(UrlSafe(core));
    forms.push_back(std::move(core));
  }
  for (std::string& form : forms) {
    if (form.empty() || std::find(values_.begin(), values_.end(), form) != values_.end()) continue;
    longest_ = std::max(longest_, form.size());
    values_.push_back(std::move(form));
  }
  // MaskPrefix takes the first form that fits, so longer ones must come first: with "abcd" and
  // "abcdef" known, "abcdef" becomes "***" and not "***ef".
  std::stable_sort(values_.begin(), values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// `limit` bounds where a match may start, not where it ends, so *consumed can exceed it. `limit`
// must not exceed the size of `pending`.
std::string SecretMasker::MaskPrefix(std::string_view pending, size_t limit,
                                     size_t* consumed) const {
  std::string out;
  out.reserve(limit);
  size_t i = 0;
  while (i < limit) {
    // Basic credentials that hold a secret go whole, the user name too.
    if ((pending[i] == 'B' || pending[i] == 'b') && StartsWithBasic(pending.substr(i))) {
      // Six is the length of "basic " with its space, as StartsWithBasic checks it. The characters
      // after it are taken in either Base64 alphabet, and the URL-safe one is tried if standard
      // decoding fails.
      size_t start = i + 6, end = start;
      while (end < pending.size() && IsBase64Char(pending[end])) ++end;
      Result<std::string> decoded = golang::Base64Decode(pending.substr(start, end - start));
      if (!decoded.ok())
        decoded = golang::Base64Decode(UrlSafeBack(pending.substr(start, end - start)));
      if (decoded.ok() && HoldsSecret(*decoded)) {
        out.append(pending.substr(i, 6)).append("***");
        i = end;
        continue;
      }
    }
    const std::string* match = nullptr;
    for (const std::string& value : values_) {
      // substr stops at the end of the text, so a form longer than what is left compares unequal.
      if (pending.substr(i, value.size()) == value) {
        match = &value;
        break;
      }
    }
    if (match) {
      out += "***";
      i += match->size();
    } else {
      out.push_back(pending[i++]);
    }
  }
  *consumed = i;
  return out;
}

bool SecretMasker::HoldsSecret(std::string_view text) const {
  for (const std::string& value : raw_) {
    if (text.find(value) != std::string_view::npos) return true;
  }
  return false;
}

std::string SecretMasker::Mask(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (values_.empty()) return std::string(text);
  size_t consumed = 0;
  return MaskPrefix(text, text.size(), &consumed);
}

std::string SecretMasker::MaskStream(std::string* pending, std::string_view data,
                                     bool final) const {
  std::lock_guard<std::mutex> lock(mutex_);
  pending->append(data);
  // Holds back one byte less than the longest form, so each start that is scanned has enough text
  // for any form. With a longest form of 10 and 25 bytes pending, 9 are held and starts 0 to 15
  // are scanned. The test for zero keeps the unsigned subtraction from wrapping.
  size_t hold = final || longest_ == 0 ? 0 : longest_ - 1;
  size_t limit = pending->size() > hold ? pending->size() - hold : 0;
  size_t consumed = 0;
  std::string out = MaskPrefix(*pending, limit, &consumed);
  // Erases what was consumed and not `limit`: in that example a 10-byte match at 12 uses bytes up
  // to 21, and 3 stay pending.
  pending->erase(0, consumed);
  return out;
}

}  // namespace vtr::runner::suite_run
