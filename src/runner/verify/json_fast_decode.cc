#include "runner/verify/json_fast_decode.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "golang/utf8.h"

namespace vtr::runner::verify::internal {
namespace {

using json = nlohmann::json;

class Decoder {
 public:
  explicit Decoder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<json> Run(int max_depth) {
    json root;
    // Open containers, innermost last. Object members are inserted before
    // their value is read; a pointer into a container stays valid because
    // nothing is added to a container while one of its children is open.
    std::vector<json*> open;
    json* slot = &root;  // where the next value goes
    // Each pass reads one value into slot. For {"a":[1]} the root becomes an object and slot moves
    // to member a; that becomes an array and slot moves to its new element; 1 is stored there,
    // then ] and } empty the stack and the root is returned.
    for (;;) {
      SkipSpace();
      if (p_ == end_) return std::nullopt;
      char c = *p_;
      if (c == '{' || c == '[') {
        // Checked before the container is known to be empty, so an empty one counts too: with a
        // limit of 2, [[ is accepted and a third [ is refused.
        if (static_cast<int>(open.size()) >= max_depth) return std::nullopt;
        ++p_;
        *slot = c == '{' ? json::object() : json::array();
        SkipSpace();
        if (p_ == end_) return std::nullopt;
        if (*p_ == (c == '{' ? '}' : ']')) {
          ++p_;
        } else {
          open.push_back(slot);
          if (c == '{') {
            slot = Member(slot);
            if (slot == nullptr) return std::nullopt;
          } else {
            slot = &slot->emplace_back();
          }
          continue;
        }
      } else if (c == '"') {
        ++p_;
        std::string s;
        if (!String(&s)) return std::nullopt;
        *slot = std::move(s);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!Number(slot)) return std::nullopt;
      } else if (Word("true")) {
        *slot = true;
      } else if (Word("false")) {
        *slot = false;
      } else if (Word("null")) {
        *slot = nullptr;
      } else {
        return std::nullopt;
      }
      // After a value: close containers or move on to the next slot.
      for (;;) {
        SkipSpace();
        if (open.empty()) {
          if (p_ != end_) return std::nullopt;
          return root;
        }
        if (p_ == end_) return std::nullopt;
        json* container = open.back();
        char d = *p_++;
        if (d == ',') {
          // The slot is made before its value is seen. In [1,] the comma adds an element, then the
          // next pass finds ], which starts no value, and gives up.
          slot = container->is_object() ? Member(container) : &container->emplace_back();
          if (slot == nullptr) return std::nullopt;
          break;
        }
        if (d != (container->is_object() ? '}' : ']')) return std::nullopt;
        open.pop_back();
      }
    }
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Matches only the start of what is left: in truex the word is taken, and the x is refused by
  // the step after the value.
  bool Word(const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Reads `"key":` and answers the member's slot (a later duplicate key
  // replaces the earlier value).
  json* Member(json* object) {
    SkipSpace();
    if (p_ == end_ || *p_ != '"') return nullptr;
    ++p_;
    std::string key;
    if (!String(&key)) return nullptr;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return nullptr;
    ++p_;
    json& member = (*object)[std::move(key)];
    member = nullptr;
    return &member;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Moves the cursor only once all four digits are good. 00e9 gives 14 * 16 + 9 = 233.
  bool Hex4(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = Hex(p_[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    *out = v;
    return true;
  }

  // The rest of a string after its opening quote.
  bool String(std::string* out) {
    for (;;) {
      const char* start = p_;
      for (;;) {
        while (p_ != end_ && *p_ != '"' && *p_ != '\\' &&
               static_cast<unsigned char>(*p_ - 0x20) < 0x60) {
          ++p_;  // printable ASCII
        }
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80) break;
        // A multi-byte character must be valid UTF-8 (else: the slow path).
        uint32_t rune;
        size_t width = golang::DecodeRune(std::string_view(p_, end_ - p_), &rune);
        if (rune == golang::kRuneError && width == 1) return false;
        p_ += width;
      }
      out->append(start, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t rune;
          if (!Hex4(&rune)) return false;
          if (rune >= 0xD800 && rune <= 0xDFFF) {
            // Only a high surrogate followed by a low one is plain.
            uint32_t low;
            if (rune > 0xDBFF || end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
          }
          out->append(golang::EncodeRune(rune));
          break;
        }
        default: return false;
      }
    }
  }

  // A number in JSON's grammar, as a float.
  bool Number(json* slot) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero ends the integer part, so in 01 the number is 0 and the 1 is refused as a
    // character after the value.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    double value = 0;
    // The grammar is checked above because from_chars is looser: it would take "1." or "-inf". A
    // value such as 1e999 comes back as out of range and is refused.
    auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ec != std::errc() || ptr != p_) return false;
    *slot = value;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<json> FastDecodeJson(std::string_view text, int max_depth) {
  return Decoder(text).Run(max_depth);
}

}  // namespace vtr::runner::verify::internal
