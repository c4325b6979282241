/*
 * Replaces known secret values, in raw and several escaped spellings, with "***". Add grows the
 * list; Mask handles a complete text and MaskStream one that arrives in pieces, both through
 * MaskPrefix. The mutex guards the list, so values may be added while another thread masks.
 * MaskPrefix takes no lock and relies on its callers holding it.
 */
#include "runner/suite_run/secret_masker.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/query.h"

namespace vtr::runner {
namespace {

// What rendering makes of a text in plain text.
std::string TemplateEscaped(std::string_view value) {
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

std::string JsonEscaped(std::string_view value) {
  std::string quoted = nlohmann::json(std::string(value))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump() puts quotes around the string; they are removed because the secret may sit inside a
  // longer JSON string.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

void SecretMasker::Add(std::string_view value) {
  // An empty value would match everywhere without advancing, and MaskPrefix would never end.
  if (value.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::string form :
       {std::string(value), TemplateEscaped(value), JsonEscaped(value), util::QueryEscape(value)}) {
    if (std::find(values_.begin(), values_.end(), form) != values_.end()) continue;
    longest_ = std::max(longest_, form.size());
    values_.push_back(std::move(form));
  }
  // Longest first: with "abc" and "abcdef" both known, the longer must win or "def" would remain.
  std::stable_sort(values_.begin(), values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMasker::MaskPrefix(std::string_view pending, size_t limit,
                                     size_t* consumed) const {
  std::string out;
  out.reserve(limit);
  size_t i = 0;
  while (i < limit) {
    const std::string* match = nullptr;
    for (const std::string& value : values_) {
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
  // Every start below the limit has `longest_` bytes after it. With longest 6 and 10 bytes
  // pending, starts 0 to 4 are decided; a match at 4 consumes all ten.
  size_t hold = final || longest_ == 0 ? 0 : longest_ - 1;
  size_t limit = pending->size() > hold ? pending->size() - hold : 0;
  size_t consumed = 0;
  std::string out = MaskPrefix(*pending, limit, &consumed);
  pending->erase(0, consumed);
  return out;
}

}  // namespace vtr::runner
