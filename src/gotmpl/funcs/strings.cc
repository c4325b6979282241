// Strings, string lists and conversions to text.
#include <algorithm>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/gofmt.h"

namespace vtr::gotmpl::funcs {
namespace {

// Go's runtime message for a failed slice expression s[a:b] on a text of
// length n.
Error SliceBounds(int64_t a, int64_t b, size_t n, bool has_a, bool has_b) {
  // The upper bound is judged first: an end of 9 on 5 bytes reports "[:9] with length 5" whatever
  // the start is. The test for a negative b comes before the cast, which would turn it into a huge
  // number.
  if (has_b && (b < 0 || static_cast<uint64_t>(b) > n)) {
    return Error("runtime error: slice bounds out of range [:" + std::to_string(b) +
                 "] with length " + std::to_string(n));
  }
  // An open end stands for the length, so a start of 9 on 6 bytes reports "[9:6]".
  if (!has_b) b = static_cast<int64_t>(n);
  if (has_a && a < 0)
    return Error("runtime error: slice bounds out of range [" + std::to_string(a) + ":]");
  return Error("runtime error: slice bounds out of range [" + std::to_string(a) + ":" +
               std::to_string(b) + "]");
}

Result<std::string> Repeat(std::string_view s, int64_t count) {
  if (count < 0) return Error("strings: negative Repeat count");
  // Dividing the limit by the size avoids multiplying first, which could overflow before the
  // comparison. The empty text is tested beforehand to keep the divisor from being zero.
  if (!s.empty() && static_cast<uint64_t>(count) > kMaxBuild / s.size()) {
    return Error("strings: Repeat output exceeds " + std::to_string(kMaxBuild) + " bytes");
  }
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.append(s);
  return out;
}

// Matches are taken from left to right without overlap: "aaa" with "aa" replaced by "b" gives
// "ba". An empty old_s turns "ab" with "-" into "-a-b-".
std::string ReplaceAll(std::string_view s, std::string_view old_s, std::string_view new_s) {
  std::string out;
  if (old_s.empty()) {
    // Go inserts `new` before every rune and at the end.
    out.append(new_s);
    while (!s.empty()) {
      size_t w = golang::RuneLength(s);
      out.append(s.substr(0, w));
      out.append(new_s);
      s.remove_prefix(w);
    }
    return out;
  }
  size_t i = 0;
  for (;;) {
    size_t at = s.find(old_s, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    out.append(new_s);
    // The search resumes behind the match in s, so inserted text is never searched, even when
    // new_s contains old_s.
    i = at + old_s.size();
  }
  out.append(s.substr(i));
  return out;
}

// strings.Trim with a cutset of runes.
std::string_view TrimCutset(std::string_view s, std::string_view cutset) {
  // The cutset is a set of characters, not a prefix or suffix, and is decoded so that a multi-byte
  // character is removed whole or not at all. The result is a view into s.
  std::vector<uint32_t> cut = Runes(cutset);
  auto in_set = [&](uint32_t r) { return std::find(cut.begin(), cut.end(), r) != cut.end(); };
  while (!s.empty()) {
    uint32_t r;
    size_t w = golang::DecodeRune(s, &r);
    if (!in_set(r)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    // Steps back over continuation bytes to the start of the last character, looking at no more
    // than four bytes, the longest UTF-8 form.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    uint32_t r;
    size_t w = golang::DecodeRune(s.substr(start), &r);
    // If the decoded character stops short of the end, the last byte belongs to no character and
    // is tested alone as kRuneError. In "a" followed by a stray 0x80, the step back lands on "a",
    // whose width of 1 does not reach the end.
    if (start + w != s.size()) {
      start = s.size() - 1;
      r = golang::kRuneError;
      w = 1;
    }
    if (!in_set(r)) break;
    s.remove_suffix(w);
  }
  return s;
}

bool IsTitleSeparator(uint32_t r) {
  // In ASCII everything but letters, digits and the underscore separates words, so Title makes
  // "Don'T" of "don't". Beyond ASCII only white space does.
  if (r <= 0x7F) {
    if ((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_')
      return false;
    return true;
  }
  if (IsLetterRune(r) || IsDigitRune(r)) return false;
  return golang::IsSpace(r);
}

// strings.Title.
std::string Title(std::string_view s) {
  std::string out;
  // Starting with a space makes the first letter count as the start of a word. The other letters
  // keep their case: "hELLO" becomes "HELLO".
  uint32_t prev = ' ';
  for (uint32_t r : Runes(s)) {
    out.append(golang::EncodeRune(IsTitleSeparator(prev) ? ToTitleRune(r) : r));
    prev = r;
  }
  return out;
}

// ---- camel, snake and kebab case -------------------------------------------

bool IsConnector(uint32_t r) { return r == '-' || r == '_' || golang::IsSpace(r); }
bool IsAlphabet(uint32_t r) { return IsLetterRune(r); }

// Joins words at connectors and capitalises each: "http_server" becomes "HttpServer". Letters
// inside a word are lowered, so "HTTPServer" becomes "Httpserver".
std::string CamelCase(std::string_view str) {
  if (str.empty()) return "";
  std::vector<uint32_t> rs = Runes(str);
  std::string buf;
  size_t i = 0;
  uint32_t r0 = 0;
  // Leading connectors stay.
  for (; i < rs.size(); ++i) {
    r0 = rs[i];
    if (!IsConnector(r0)) {
      r0 = ToUpperRune(r0);
      ++i;
      break;
    }
    buf.append(golang::EncodeRune(r0));
  }
  // If the first letter is also the last character, it is still held in r0 and has to be written
  // here: "_a" gives "_A".
  if (i >= rs.size()) {
    buf.append(golang::EncodeRune(r0));
    return buf;
  }
  // Output runs one character behind: r1 is the previous character, not yet written, and r0 the
  // current one. That delay lets a connector be dropped once the next character is known.
  for (; i < rs.size(); ++i) {
    uint32_t r1 = r0;
    r0 = rs[i];
    // Of a run of connectors only the last is dropped, so "a__b" becomes "A_B".
    if (IsConnector(r0) && IsConnector(r1)) {
      buf.append(golang::EncodeRune(r1));
      continue;
    }
    // r1 is left unwritten here, which removes the connector, and the letter after it is
    // capitalised.
    if (IsConnector(r1)) {
      r0 = ToUpperRune(r0);
    } else {
      r0 = ToLowerRune(r0);
      buf.append(golang::EncodeRune(r1));
    }
  }
  // The last character is still pending, be it a letter or a connector: "a_" gives "A_".
  buf.append(golang::EncodeRune(r0));
  return buf;
}

enum class Word { kInvalid, kNumber, kUpper, kAlphabet, kConnector, kPunct, kOther };

// The next valid rune of s (skipping invalid bytes); `prev` when none.
uint32_t NextValidRune(std::string_view s, uint32_t prev, size_t* size) {
  *size = 0;
  while (!s.empty()) {
    uint32_t r;
    size_t w = golang::DecodeRune(s, &r);
    *size += w;
    // A decoding error is one byte wide, while a properly encoded U+FFFD takes three and is
    // returned like other characters. The size still counts the skipped bytes, so they stay part
    // of the caller's word.
    if (!(r == golang::kRuneError && w == 1)) return r;
    s.remove_prefix(w);
  }
  // Returning prev makes invalid bytes at the end pass the caller's test for the current word, so
  // they join it.
  return prev;
}

bool IsNumberRune(uint32_t r) {
  return IsDigitRune(r) || (r >= 0x00B2 && r <= 0x00B3) || r == 0x00B9 ||
         (r >= 0x00BC && r <= 0x00BE) || (r >= 0x2150 && r <= 0x218B) ||
         (r >= 0x2460 && r <= 0x249B);
}

// Splits the first run of one kind off str. Text without a valid character becomes a single
// kInvalid word, and an empty str gives kInvalid with an empty word, which tells the callers'
// loops that the text has ended.
void NextWord(std::string_view str, Word* wt, std::string_view* word, std::string_view* remaining) {
  *word = {};
  *remaining = {};
  if (str.empty()) {
    *wt = Word::kInvalid;
    return;
  }
  size_t offset = 0;
  std::string_view rem = str;
  size_t size;
  uint32_t r = NextValidRune(rem, golang::kRuneError, &size);
  offset += size;
  if (r == golang::kRuneError) {
    *wt = Word::kInvalid;
    *word = str.substr(0, offset);
    *remaining = str.substr(offset);
    return;
  }
  // Between steps rem is str without its first offset bytes. The character that fails the test
  // stays in rem and starts the next word.
  auto advance = [&](auto pred) {
    rem.remove_prefix(size);
    while (!rem.empty()) {
      r = NextValidRune(rem, r, &size);
      if (!pred(r)) break;
      offset += size;
      rem.remove_prefix(size);
    }
  };
  // "-" and "_" are punctuation in Unicode as well, so connectors have to be tested before
  // punctuation.
  if (IsConnector(r)) {
    *wt = Word::kConnector;
    advance([](uint32_t x) { return IsConnector(x); });
  } else if (IsPunctRune(r)) {
    *wt = Word::kPunct;
    advance([](uint32_t x) { return IsPunctRune(x); });
  } else if (IsUpperRune(r)) {
    *wt = Word::kUpper;
    rem.remove_prefix(size);
    if (!rem.empty()) {
      r = NextValidRune(rem, r, &size);
      if (IsUpperRune(r)) {
        size_t prev_size = size;
        offset += size;
        rem.remove_prefix(size);
        while (!rem.empty()) {
          r = NextValidRune(rem, r, &size);
          if (!IsUpperRune(r)) break;
          prev_size = size;
          offset += size;
          rem.remove_prefix(size);
        }
        // "HTTPStatus" is "HTTP" and "Status".
        if (!rem.empty() && IsAlphabet(r)) {
          // The last capital starts the next word, and prev_size is its width in bytes. When the
          // text ends in capitals, rem is empty and r still holds the last of them; the test on
          // rem then keeps "HTTP" whole.
          offset -= prev_size;
          rem = str.substr(offset);
        }
      } else if (IsAlphabet(r)) {
        offset += size;
        rem.remove_prefix(size);
        while (!rem.empty()) {
          r = NextValidRune(rem, r, &size);
          // A new capital ends the word, so "HttpServer" splits before "Server".
          if (!IsAlphabet(r) || IsUpperRune(r)) break;
          offset += size;
          rem.remove_prefix(size);
        }
      }
    }
  } else if (IsAlphabet(r)) {
    *wt = Word::kAlphabet;
    advance([](uint32_t x) { return IsAlphabet(x) && !IsUpperRune(x); });
  } else if (IsNumberRune(r)) {
    *wt = Word::kNumber;
    advance([](uint32_t x) { return IsNumberRune(x); });
  } else {
    *wt = Word::kOther;
    advance([](uint32_t x) {
      return !(IsConnector(x) || IsAlphabet(x) || IsNumberRune(x) || IsPunctRune(x));
    });
  }
  *word = str.substr(0, offset);
  *remaining = rem;
}

// Small-letter words are copied as they are, since NextWord ends them before a capital. Each
// connector character is replaced singly, so two spaces become two connectors.
void ToLowerWord(std::string* buf, Word wt, std::string_view str, char connector) {
  if (wt != Word::kUpper && wt != Word::kConnector) {
    buf->append(str);
    return;
  }
  for (uint32_t r : Runes(str)) {
    if (IsConnector(r)) {
      buf->push_back(connector);
    } else if (IsUpperRune(r)) {
      buf->append(golang::EncodeRune(ToLowerRune(r)));
    } else {
      buf->append(golang::EncodeRune(r));
    }
  }
}

// Each pass holds one word and reads the next, as the kind of the next word decides whether a
// connector goes between them. "HTTPServer" with "_" writes "http", sees "Server", writes "_" and
// leaves "server" for the end.
std::string CamelCaseToLowerCase(std::string_view str, char connector) {
  if (str.empty()) return "";
  std::string buf;
  Word wt;
  std::string_view word, remaining;
  NextWord(str, &wt, &word, &remaining);
  while (!remaining.empty()) {
    if (wt != Word::kConnector) ToLowerWord(&buf, wt, word, connector);
    Word prev = wt;
    // Saved because NextWord overwrites word, and a connector is written only after the word
    // behind it has been read.
    std::string_view last = word;
    // NextWord takes its text by value, so remaining can be input and output at once.
    NextWord(remaining, &wt, &word, &remaining);
    switch (prev) {
      case Word::kNumber:
        // Small letters and further digits stay attached to a leading number, so "404page" is one
        // word. The loop also stops at the end of the text, where NextWord answers kInvalid.
        while (wt == Word::kAlphabet || wt == Word::kNumber) {
          ToLowerWord(&buf, wt, word, connector);
          NextWord(remaining, &wt, &word, &remaining);
        }
        if (wt != Word::kInvalid && wt != Word::kPunct && wt != Word::kConnector)
          buf.push_back(connector);
        break;
      case Word::kConnector: ToLowerWord(&buf, prev, last, connector); break;
      case Word::kPunct: break;
      default: {
        if (wt != Word::kNumber) {
          // No connector is added before a connector, which is written itself, or before
          // punctuation: "a.b" stays "a.b".
          if (wt != Word::kConnector && wt != Word::kPunct) buf.push_back(connector);
          break;
        }
        // A number that ends the text stays on the word before it; the last line of the function
        // writes it, so "bld4" is unchanged.
        if (remaining.empty()) break;
        std::string_view number = word;
        NextWord(remaining, &wt, &word, &remaining);
        if (wt != Word::kAlphabet) {
          // A number followed by a capital or a symbol belongs to the word
          // before: "Bld4Floor" is "bld4" and "floor".
          ToLowerWord(&buf, Word::kNumber, number, connector);
          if (wt != Word::kInvalid && wt != Word::kConnector && wt != Word::kPunct)
            buf.push_back(connector);
          break;
        }
        // Small letters after a number start a new word: "HTTP2xx" is
        // "http" and "2xx".
        buf.push_back(connector);
        ToLowerWord(&buf, Word::kNumber, number, connector);
        while (wt == Word::kAlphabet || wt == Word::kNumber) {
          ToLowerWord(&buf, wt, word, connector);
          NextWord(remaining, &wt, &word, &remaining);
        }
        if (wt != Word::kInvalid && wt != Word::kConnector && wt != Word::kPunct)
          buf.push_back(connector);
        break;
      }
    }
  }
  // The loop ends with the last word unwritten. If an inner loop has already used up the text,
  // word is empty and nothing is added.
  ToLowerWord(&buf, wt, word, connector);
  return buf;
}

// ---- goutils word functions --------------------------------------------------

std::string SwapCase(std::string_view s) {
  std::string out;
  bool whitespace = true;
  for (uint32_t r : Runes(s)) {
    uint32_t o = r;
    if (IsUpperRune(r)) {
      o = ToLowerRune(r);
      whitespace = false;
    } else if (IsLowerRune(r)) {
      // Title case and upper case differ for a few characters such as the digraph U+01C6, so the
      // start of a word is told apart. whitespace is true only at the start and right after white
      // space; punctuation clears it.
      o = whitespace ? ToTitleRune(r) : ToUpperRune(r);
      whitespace = false;
    } else {
      whitespace = golang::IsSpace(r);
    }
    out.append(golang::EncodeRune(o));
  }
  return out;
}

// initials and nospace (goutils) walk bytes, not characters: each byte is
// taken as the code point of its value, tested with unicode.IsSpace (which
// in that range also holds U+0085 and U+00A0) and written back as UTF-8,
// so bytes of multi-byte characters come out as Latin-1 characters.
bool IsByteSpace(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r') || b == 0x85 || b == 0xA0;
}

std::string Initials(std::string_view s) {
  std::string out;
  // Only the first byte after a gap is written, so repeated spaces add nothing: "John  Smith"
  // gives "JS".
  bool gap = true;
  for (unsigned char b : s) {
    if (IsByteSpace(b)) {
      gap = true;
    } else if (gap) {
      out.append(golang::EncodeRune(b));
      gap = false;
    }
  }
  return out;
}

// Lowers the first character of each word and leaves the rest: "HELLO World" becomes "hELLO
// world". Only white space starts a new word, not punctuation.
std::string Uncapitalize(std::string_view s) {
  std::string out;
  bool next = true;
  for (uint32_t r : Runes(s)) {
    if (golang::IsSpace(r)) {
      out.append(golang::EncodeRune(r));
      next = true;
    } else if (next) {
      out.append(golang::EncodeRune(ToLowerRune(r)));
      next = false;
    } else {
      out.append(golang::EncodeRune(r));
    }
  }
  return out;
}

std::string DeleteWhiteSpace(std::string_view s) {
  // A text without white-space bytes is answered unchanged.
  std::string out;
  size_t kept = 0;
  for (unsigned char b : s) {
    if (IsByteSpace(b)) continue;
    out.append(golang::EncodeRune(b));
    ++kept;
  }
  // Re-encoding byte by byte changes text beyond ASCII, so the input itself is returned if nothing
  // was removed: "é" stays "é", while "é b" becomes "Ã©b".
  return kept == s.size() ? std::string(s) : out;
}

// Lengths are in bytes and max_width includes the dots. With 16 bytes "abcdefghijklmnop", offset 6
// and width 10, the text is cut on both sides to "...ghij...". Callers ensure a width of at least
// 4, or 7 with a positive offset, since the second cut has only max_width - 3 left.
std::string Abbreviate(std::string_view s, int64_t offset, int64_t max_width) {
  if (s.empty()) return "";
  int64_t len = static_cast<int64_t>(s.size());
  if (len <= max_width) return std::string(s);
  if (offset > len) offset = len;
  // An offset too near the end is moved back so that the tail fills the width: offset 12 of 16
  // bytes with width 10 becomes 9 and gives "...jklmnop".
  if (len - offset < max_width - 3) offset = len - (max_width - 3);
  // With so small an offset, leading dots would save little or nothing, so the text is kept from
  // its start.
  if (offset <= 4) return std::string(s.substr(0, static_cast<size_t>(max_width - 3))) + "...";
  if (offset + max_width - 3 < len) {
    return "..." + Abbreviate(s.substr(static_cast<size_t>(offset)), 0, max_width - 3);
  }
  return "..." + std::string(s.substr(static_cast<size_t>(len - (max_width - 3))));
}

std::string WrapCustom(std::string_view str, int64_t wrap, std::string_view newline,
                       bool wrap_long) {
  if (str.empty()) return "";
  if (newline.empty()) newline = "\n";
  if (wrap < 1) wrap = 1;
  // Capping the width just above the text length keeps w + offset from overflowing; a width that
  // large leaves the loop unentered.
  size_t w = static_cast<size_t>(std::min<int64_t>(wrap, static_cast<int64_t>(str.size()) + 1));
  size_t len = str.size();
  size_t offset = 0;
  std::string out;
  while (len - offset > w) {
    // Spaces at the start of a line are dropped. It also means that a space found below is never
    // at offset, so each line has text.
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    // The window is one byte wider than the line, so a word that exactly fills the line still
    // finds the space behind it: "aaa bbb" at 3 gives "aaa" and "bbb".
    size_t end = w + offset + 1;
    size_t space = str.substr(offset, end - offset).rfind(' ');
    if (space != std::string_view::npos) {
      size_t at = space + offset;
      out.append(str.substr(offset, at - offset));
      out.append(newline);
      offset = at + 1;
    } else if (wrap_long) {
      // A word longer than the line is cut at the width: "abcdefg" at 3 gives "abc", "def" and
      // "g".
      out.append(str.substr(offset, w));
      out.append(newline);
      offset += w;
    } else {
      // Without wrap_long, a long word keeps its length and the line ends at the next space. If
      // there is none, the rest is written and offset set to len, so the final append adds
      // nothing.
      size_t e = w + offset;
      size_t index = str.find(' ', e);
      if (index == std::string_view::npos) {
        out.append(str.substr(offset));
        offset = len;
      } else {
        out.append(str.substr(offset, index - offset));
        out.append(newline);
        offset = index + 1;
      }
    }
  }
  out.append(str.substr(offset));
  return out;
}

// ---- the functions -------------------------------------------------------------

Result<Value> Abbrev(Args a) {
  int64_t width = a[0].int_value();
  std::string_view s = a[1].str();
  // Below 4 there is no room for a byte of text beside the dots, so the text is returned whole.
  if (width < 4) return Str(std::string(s));
  return Str(Abbreviate(s, 0, width));
}

Result<Value> Abbrevboth(Args a) {
  int64_t left = a[0].int_value();
  int64_t right = a[1].int_value();
  std::string_view s = a[2].str();
  if (right < 4 || (left > 0 && right < 7)) return Str(std::string(s));
  return Str(Abbreviate(s, left, right));
}

Result<Value> Camelcase(Args a) { return Str(CamelCase(a[0].str())); }
Result<Value> Snakecase(Args a) { return Str(CamelCaseToLowerCase(a[0].str(), '_')); }
Result<Value> Kebabcase(Args a) { return Str(CamelCaseToLowerCase(a[0].str(), '-')); }
Result<Value> Swapcase(Args a) { return Str(SwapCase(a[0].str())); }
Result<Value> TitleFn(Args a) { return Str(Title(a[0].str())); }
Result<Value> Untitle(Args a) { return Str(Uncapitalize(a[0].str())); }
Result<Value> InitialsFn(Args a) { return Str(Initials(a[0].str())); }
Result<Value> Nospace(Args a) { return Str(DeleteWhiteSpace(a[0].str())); }
Result<Value> Upper(Args a) { return Str(ToUpper(a[0].str())); }
Result<Value> Lower(Args a) { return Str(ToLower(a[0].str())); }
Result<Value> Trim(Args a) { return Str(std::string(golang::TrimSpace(a[0].str()))); }
// The cutset comes first and the text last, because a template pipeline passes its value as the
// last argument. The other functions here that take a text with options follow the same order.
Result<Value> TrimAll(Args a) { return Str(std::string(TrimCutset(a[1].str(), a[0].str()))); }
Result<Value> TrimPrefix(Args a) {
  std::string_view s = a[1].str();
  if (s.starts_with(a[0].str())) s.remove_prefix(a[0].str().size());
  return Str(std::string(s));
}
Result<Value> TrimSuffix(Args a) {
  std::string_view s = a[1].str();
  if (s.ends_with(a[0].str())) s.remove_suffix(a[0].str().size());
  return Str(std::string(s));
}
Result<Value> Contains(Args a) {
  return Bool(a[1].str().find(a[0].str()) != std::string_view::npos);
}
Result<Value> HasPrefix(Args a) { return Bool(a[1].str().starts_with(a[0].str())); }
Result<Value> HasSuffix(Args a) { return Bool(a[1].str().ends_with(a[0].str())); }

Result<Value> Indent(Args a) {
  auto pad = Repeat(" ", a[0].int_value());
  if (!pad.ok()) return pad.error();
  // Empty lines are padded too: "a", an empty line and "b" at 2 give "  a", "  " and "  b". A
  // negative width fails in Repeat.
  std::string out = *pad + ReplaceAll(a[1].str(), "\n", "\n" + *pad);
  if (out.size() > kMaxBuild)
    return Error("indent output exceeds " + std::to_string(kMaxBuild) + " bytes");
  return Str(std::move(out));
}

Result<Value> Nindent(Args a) {
  auto r = Indent(a);
  if (!r.ok()) return r;
  return Str("\n" + std::string(r->str()));
}

Result<Value> RepeatFn(Args a) {
  auto r = Repeat(a[1].str(), a[0].int_value());
  if (!r.ok()) return r.error();
  return Str(std::move(r).value());
}

Result<Value> Replace(Args a) { return Str(ReplaceAll(a[2].str(), a[0].str(), a[1].str())); }

// Only exactly 1 takes the singular; 0 and negative counts take the plural.
Result<Value> Plural(Args a) { return a[2].int_value() == 1 ? a[0] : a[1]; }

// Offsets are bytes. On "abcdef", 2 and 4 give "cd", a negative start counts as 0, so -1 and 3
// give "abc", and an end that is negative or beyond the text means up to its end, so 2 and -1 give
// "cdef".
Result<Value> Substr(Args a) {
  int64_t start = a[0].int_value();
  int64_t end = a[1].int_value();
  std::string_view s = a[2].str();
  int64_t n = static_cast<int64_t>(s.size());
  if (start < 0) {
    // With a negative start, an end outside the text is an error and does not fall back to the
    // length.
    if (end < 0 || end > n) return SliceBounds(0, end, s.size(), false, true);
    return Str(std::string(s.substr(0, static_cast<size_t>(end))));
  }
  if (end < 0 || end > n) {
    if (start > n) return SliceBounds(start, n, s.size(), true, false);
    return Str(std::string(s.substr(static_cast<size_t>(start))));
  }
  // end lies within the text by now, so this test also catches a start beyond it.
  if (start > end) {
    return Error("runtime error: slice bounds out of range [" + std::to_string(start) + ":" +
                 std::to_string(end) + "]");
  }
  return Str(std::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))));
}

Result<Value> Trunc(Args a) {
  int64_t c = a[0].int_value();
  std::string_view s = a[1].str();
  int64_t n = static_cast<int64_t>(s.size());
  // A negative count keeps the end of the text: -3 of "abcdef" gives "def". A count at least as
  // long as the text, in either direction, returns it whole.
  if (c < 0 && n + c > 0) return Str(std::string(s.substr(static_cast<size_t>(n + c))));
  if (c >= 0 && n > c) return Str(std::string(s.substr(0, static_cast<size_t>(c))));
  return Str(std::string(s));
}

// The empty newline selects "\n", and long words stay whole; wrapWith cuts them.
Result<Value> Wrap(Args a) { return Str(WrapCustom(a[1].str(), a[0].int_value(), "", false)); }
Result<Value> WrapWith(Args a) {
  return Str(WrapCustom(a[2].str(), a[0].int_value(), a[1].str(), true));
}

Result<Value> Quote(Args a) {
  std::string out;
  bool first = true;
  for (const Value& v : a) {
    // Nil arguments leave no trace, not even a space. The first flag is used instead of the index
    // so that a leading nil does not produce a leading space.
    if (v.is_nil()) continue;
    if (!first) out.push_back(' ');
    first = false;
    out.append(golang::Quote(StrVal(v)));
  }
  return Str(std::move(out));
}

Result<Value> Squote(Args a) {
  std::string out;
  bool first = true;
  for (const Value& v : a) {
    if (v.is_nil()) continue;
    if (!first) out.push_back(' ');
    first = false;
    out.push_back('\'');
    out.append(ToText(v));
    out.push_back('\'');
  }
  return Str(std::move(out));
}

Result<Value> Cat(Args a) {
  std::string out;
  bool first = true;
  for (const Value& v : a) {
    if (v.is_nil()) continue;
    // An empty text counts as an argument, unlike nil: "" and "a" give " a".
    if (!first) out.push_back(' ');
    first = false;
    out.append(ToText(v));
  }
  return Str(std::move(out));
}

// The parts become a map with the keys "_0", "_1" and so on, so a template can name them as
// fields.
Value PartsMap(const std::vector<std::string>& parts) {
  Value::MapType m;
  for (size_t i = 0; i < parts.size(); ++i) m.emplace("_" + std::to_string(i), Str(parts[i]));
  return Value::Map(std::move(m), ElemType::kString);
}

Result<Value> SplitFn(Args a) { return PartsMap(Split(a[1].str(), a[0].str())); }

Result<Value> Splitn(Args a) {
  int64_t n = a[1].int_value();
  // The count is clamped before narrowing to int, since plain truncation could turn a huge count
  // into a small or negative one.
  int count = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? -1 : static_cast<int>(n);
  return PartsMap(Split(a[2].str(), a[0].str(), count));
}

Result<Value> SplitList(Args a) { return Value::Strings(Split(a[1].str(), a[0].str())); }

Result<Value> Join(Args a) {
  std::string out;
  bool first = true;
  for (const auto& s : StrSlice(a[1])) {
    // The flag, not an empty out, marks the first item, so an empty first item is still followed
    // by the separator.
    if (!first) out.append(a[0].str());
    first = false;
    out.append(s);
  }
  return Str(std::move(out));
}

Result<Value> SortAlpha(Args a) {
  // A value that is not a list becomes a list of one text.
  if (a[0].kind() != Kind::kSlice) return Value::Strings({StrVal(a[0])});
  std::vector<std::string> items = StrSlice(a[0]);
  // Sorts by bytes, so "B" comes before "a". items is a separate list of texts, so the argument
  // keeps its order.
  std::sort(items.begin(), items.end());
  return Value::Strings(items);
}

Result<Value> Hello(Args) { return Str("Hello!"); }
Result<Value> ToString(Args a) { return Str(StrVal(a[0])); }
Result<Value> ToStrings(Args a) { return Value::Strings(StrSlice(a[0])); }

}  // namespace

// The functions index their arguments without checking how many there are, so each parameter list
// here must agree in number, order and kind with what its function reads. trimAll and trimall are
// two names for one function.
void AddStringFuncs(FuncMap* m) {
  Def(m, "abbrev", Abbrev, {P::kInt, P::kString});
  Def(m, "abbrevboth", Abbrevboth, {P::kInt, P::kInt, P::kString});
  Def(m, "camelcase", Camelcase, {P::kString});
  Def(m, "snakecase", Snakecase, {P::kString});
  Def(m, "kebabcase", Kebabcase, {P::kString});
  Def(m, "swapcase", Swapcase, {P::kString});
  Def(m, "title", TitleFn, {P::kString});
  Def(m, "untitle", Untitle, {P::kString});
  Def(m, "initials", InitialsFn, {P::kString});
  Def(m, "nospace", Nospace, {P::kString});
  Def(m, "upper", Upper, {P::kString});
  Def(m, "lower", Lower, {P::kString});
  Def(m, "trim", Trim, {P::kString});
  Def(m, "trimAll", TrimAll, {P::kString, P::kString});
  Def(m, "trimall", TrimAll, {P::kString, P::kString});
  Def(m, "trimPrefix", TrimPrefix, {P::kString, P::kString});
  Def(m, "trimSuffix", TrimSuffix, {P::kString, P::kString});
  Def(m, "contains", Contains, {P::kString, P::kString});
  Def(m, "hasPrefix", HasPrefix, {P::kString, P::kString});
  Def(m, "hasSuffix", HasSuffix, {P::kString, P::kString});
  Def(m, "indent", Indent, {P::kInt, P::kString});
  Def(m, "nindent", Nindent, {P::kInt, P::kString});
  Def(m, "repeat", RepeatFn, {P::kInt, P::kString});
  Def(m, "replace", Replace, {P::kString, P::kString, P::kString});
  Def(m, "plural", Plural, {P::kString, P::kString, P::kInt});
  Def(m, "substr", Substr, {P::kInt, P::kInt, P::kString});
  Def(m, "trunc", Trunc, {P::kInt, P::kString});
  Def(m, "wrap", Wrap, {P::kInt, P::kString});
  Def(m, "wrapWith", WrapWith, {P::kInt, P::kString, P::kString});
  Def(m, "quote", Quote, {P::kAny}, true);
  Def(m, "squote", Squote, {P::kAny}, true);
  Def(m, "cat", Cat, {P::kAny}, true);
  Def(m, "split", SplitFn, {P::kString, P::kString});
  Def(m, "splitn", Splitn, {P::kString, P::kInt, P::kString});
  Def(m, "splitList", SplitList, {P::kString, P::kString});
  Def(m, "join", Join, {P::kString, P::kAny});
  Def(m, "sortAlpha", SortAlpha, {P::kAny});
  Def(m, "hello", Hello, {});
  Def(m, "toString", ToString, {P::kAny});
  Def(m, "toStrings", ToStrings, {P::kAny});
}

}  // namespace vtr::gotmpl::funcs
