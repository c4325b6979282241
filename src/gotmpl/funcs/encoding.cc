// Base64, Base32 and hashes.
#include "golang/encoding.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// Only the first len bytes of out are filled: 20 for SHA-1, 32 for SHA-256.
std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return golang::HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

Result<Value> B64enc(Args a) { return Str(golang::Base64Encode(a[0].str())); }
// Input that does not decode is no failure of the call: the error message becomes the resulting
// text. B32dec does the same.
Result<Value> B64dec(Args a) {
  auto r = golang::Base64Decode(a[0].str());
  return Str(r.ok() ? std::move(r).value() : r.error().message());
}
Result<Value> B32enc(Args a) { return Str(golang::Base32Encode(a[0].str())); }
Result<Value> B32dec(Args a) {
  auto r = golang::Base32Decode(a[0].str());
  return Str(r.ok() ? std::move(r).value() : r.error().message());
}
Result<Value> Sha1sum(Args a) { return Str(Digest(EVP_sha1(), a[0].str())); }
Result<Value> Sha256sum(Args a) { return Str(Digest(EVP_sha256(), a[0].str())); }
Result<Value> Adler32sum(Args a) {
  std::string_view s = a[0].str();
  // With a null buffer adler32 returns its starting value, 1, so empty input gives "1".
  uLong sum = adler32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB per call.
  while (!s.empty()) {
    // Pieces of at most 1 GiB keep the length within uInt. Each call continues from the previous
    // sum, so the result equals that of a single pass.
    uInt n = static_cast<uInt>(std::min<size_t>(s.size(), 1u << 30));
    sum = adler32(sum, reinterpret_cast<const Bytef*>(s.data()), n);
    s.remove_prefix(n);
  }
  // The sum is written in decimal, unlike the hex of the SHA functions.
  return Str(std::to_string(sum));
}

}  // namespace

void AddEncodingFuncs(FuncMap* m) {
  Def(m, "b64enc", B64enc, {P::kString});
  Def(m, "b64dec", B64dec, {P::kString});
  Def(m, "b32enc", B32enc, {P::kString});
  Def(m, "b32dec", B32dec, {P::kString});
  Def(m, "sha1sum", Sha1sum, {P::kString});
  Def(m, "sha256sum", Sha256sum, {P::kString});
  Def(m, "adler32sum", Adler32sum, {P::kString});
}

}  // namespace vtr::gotmpl::funcs
