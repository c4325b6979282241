// Random values: strings, integers, bytes, UUIDs and shuffles.
#include <openssl/rand.h>

#include <random>

#include "golang/encoding.h"
#include "golang/utf8.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// One engine per thread, so draws need no lock. It is seeded on the thread's first use from two
// 32-bit draws, joined into 64 bits.
std::mt19937_64& Engine() {
  thread_local std::mt19937_64 engine([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }());
  return engine;
}

// Uniform over 0 to n - 1. The distribution includes both its bounds, hence the n - 1, and n must
// not be 0, since the subtraction would wrap to the largest value.
uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(Engine()); }

Result<Value> RandomString(Args a, std::string_view alphabet) {
  int64_t count = a[0].int_value();
  if (count <= 0) return Str("");  // the library ignores its error for a negative count
  // Checked before the reserve below, so a huge count ends in an error and not in a huge
  // allocation. The cast is fine because count is positive here.
  if (static_cast<uint64_t>(count) > kMaxBuild) {
    return Error("random string length " + std::to_string(count) + " exceeds " +
                 std::to_string(kMaxBuild));
  }
  std::string out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.push_back(alphabet[Below(alphabet.size())]);
  return Str(std::move(out));
}

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kAlphaNum =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
// The printable ASCII characters, from the blank to the tilde.
constexpr std::string_view kAscii =
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

Result<Value> RandAlpha(Args a) { return RandomString(a, kLetters); }
Result<Value> RandAlphaNum(Args a) { return RandomString(a, kAlphaNum); }
Result<Value> RandNumeric(Args a) { return RandomString(a, kDigits); }
Result<Value> RandAscii(Args a) { return RandomString(a, kAscii); }

Result<Value> RandInt(Args a) {
  int64_t min = a[0].int_value();
  int64_t max = a[1].int_value();
  if (max <= min || (max > 0 && min < 0 && max - INT64_MAX > min))
    return Error("invalid argument to Intn");
  // max itself is excluded: for 5 and 8, Below(3) gives 0 to 2, so the result is 5, 6 or 7.
  return Int(min + static_cast<int64_t>(Below(static_cast<uint64_t>(max - min))));
}

Result<Value> RandBytes(Args a) {
  int64_t count = a[0].int_value();
  if (count < 0) return Error("runtime error: makeslice: len out of range");
  // Guards the allocation and also the cast to int that RAND_bytes needs, so kMaxBuild must stay
  // within the range of int.
  if (static_cast<uint64_t>(count) > kMaxBuild)
    return Error("randBytes count " + std::to_string(count) + " exceeds " +
                 std::to_string(kMaxBuild));
  std::string buf(static_cast<size_t>(count), '\0');
  // A count of 0 skips the call and encodes an empty buffer. The result is Base64 text, so it is
  // longer than count: 3 bytes become 4 characters.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(count)) != 1) {
    return Error("crypto/rand: no random bytes available");
  }
  return Str(golang::Base64Encode(buf));
}

Result<Value> Uuidv4(Args) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    for (auto& x : b) x = static_cast<unsigned char>(Below(256));
  }
  // Keeps the low four bits and sets the high ones to 4: 0xA7 becomes 0x47. On the next line the
  // top two bits become 10, so 0xFF turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 16 bytes give 32 hex digits, which are cut into groups of 8, 4, 4, 4 and 12.
  std::string hex = golang::HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  return Str(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
             hex.substr(16, 4) + "-" + hex.substr(20));
}

// Works on code points, so multi-byte characters stay whole.
Result<Value> Shuffle(Args a) {
  std::vector<uint32_t> runes = Runes(a[0].str());
  // Fisher-Yates from the end: position i swaps with one from 0 to i. Including i itself is what
  // makes all orders equally likely. Texts of zero or one character skip the loop.
  for (size_t i = runes.size(); i-- > 1;) std::swap(runes[i], runes[Below(i + 1)]);
  return Str(FromRunes(runes));
}

}  // namespace

void AddRandomFuncs(FuncMap* m) {
  Def(m, "randAlpha", RandAlpha, {P::kInt});
  Def(m, "randAlphaNum", RandAlphaNum, {P::kInt});
  Def(m, "randNumeric", RandNumeric, {P::kInt});
  Def(m, "randAscii", RandAscii, {P::kInt});
  Def(m, "randInt", RandInt, {P::kInt, P::kInt});
  Def(m, "randBytes", RandBytes, {P::kInt});
  Def(m, "uuidv4", Uuidv4, {});
  Def(m, "shuffle", Shuffle, {P::kString});
}

}  // namespace vtr::gotmpl::funcs
