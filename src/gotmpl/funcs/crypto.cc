// Password hashes, keys, certificates and AES, through OpenSSL (bcrypt
// through the system's crypt library).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <crypt.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "golang/clock.h"
#include "golang/encoding.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/gofmt.h"

namespace vtr::gotmpl::funcs {
namespace {

using golang::Clock;

// ---- bcrypt and friends ----

Result<std::string> Bcrypt(std::string_view password) {
  // Holds the setting string that crypt_gensalt_rn builds from the prefix, the cost of 10 and the
  // random bytes. crypt_r reads all three back from it, so algorithm and cost are chosen here and
  // not at the hashing call.
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1)
    return Error("crypto/rand: no random bytes available");
  if (!crypt_gensalt_rn("$2a$", 10, reinterpret_cast<const char*>(random), sizeof random, salt,
                        sizeof salt)) {
    return Error("bcrypt: cannot make a salt");
  }
  // bcrypt uses at most 72 bytes of the password.
  std::string key(password.substr(0, 72));
  if (key.find('\0') != std::string::npos) key.resize(key.find('\0'));
  struct crypt_data data;
  // crypt_r expects its work area to be cleared before the first use.
  std::memset(&data, 0, sizeof data);
  const char* hash = crypt_r(key.c_str(), salt, &data);
  // The crypt library may report failure as a null pointer or as a string that begins with '*', so
  // both are tested; without the second test such a string would pass for a hash.
  if (!hash || hash[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(hash);
}

Result<Value> BcryptFn(Args a) {
  auto h = Bcrypt(a[0].str());
  // The failure is returned as ordinary text, so it appears in the output and the template goes
  // on. An Error would stop the run in EvalCall.
  if (!h.ok()) return Str("failed to encrypt string with bcrypt: " + h.error().message());
  return Str(std::move(h).value());
}

Result<Value> Htpasswd(Args a) {
  std::string_view user = a[0].str();
  // The colon separates name and hash in the result, so a name that contains one could not be read
  // back.
  if (user.find(':') != std::string_view::npos)
    return Str("invalid username: " + std::string(user));
  auto h = Bcrypt(a[1].str());
  std::string hash = h.ok() ? std::move(h).value()
                            : "failed to encrypt string with bcrypt: " + h.error().message();
  return Str(std::string(user) + ":" + hash);
}

// The password templates of the Master Password algorithm.
const std::vector<std::string>* Templates(std::string_view type) {
  // Built on the first call and not destroyed, so the pointers returned below stay valid for the
  // life of the process.
  static const auto* templates = new std::map<std::string_view, std::vector<std::string>>{
      {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
      {"long",
       {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv",
        "CvccCvcvCvcvno", "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc",
        "CvcvCvcvnoCvcc", "CvcvCvcvCvccno", "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno",
        "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno", "CvccnoCvcvCvcc", "CvccCvcvnoCvcc",
        "CvccCvcvCvccno"}},
      {"medium", {"CvcnoCvc", "CvcCvcno"}},
      {"short", {"Cvcn"}},
      {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
      {"pin", {"nnnn"}},
  };
  auto it = templates->find(type);
  // Null for an unknown type, which DerivePassword reports as text.
  return it == templates->end() ? nullptr : &it->second;
}

// The set of characters that one template letter stands for. DerivePassword divides by the size of
// the set, so every letter used in Templates needs a non-empty case here.
std::string_view TemplateChars(char c) {
  switch (c) {
    case 'V': return "AEIOU";
    case 'C': return "BCDFGHJKLMNPQRSTVWXYZ";
    case 'v': return "aeiou";
    case 'c': return "bcdfghjklmnpqrstvwxyz";
    case 'A': return "AEIOUBCDFGHJKLMNPQRSTVWXYZ";
    case 'a': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
    case 'n': return "0123456789";
    case 'o': return "@&%?,=[]_:-+*$#!'^~;()/.";
    case 'x': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()";
    default: return "";
  }
}

// Writes the most significant byte first, whatever the machine's byte order: 258 becomes 00 00 01
// 02.
void AppendBe32(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v >> 24));
  s->push_back(static_cast<char>(v >> 16));
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v));
}

// Nothing here is random: the same five arguments give the same password. The master password and
// user name make a key, the key signs the site name and counter, and the bytes of that signature
// pick the template and its characters. Changing a constant, a length field or the order of the
// parts changes every derived password.
Result<Value> DerivePassword(Args a) {
  uint32_t counter = static_cast<uint32_t>(a[0].uint_value());
  std::string_view type = a[1].str(), password = a[2].str(), user = a[3].str(), site = a[4].str();
  const auto* templates = Templates(type);
  if (!templates) return Str("cannot find password template " + std::string(type));
  const std::string seed = "com.lyndir.masterpassword";
  std::string salt = seed;
  // The length, in bytes, goes before the name, so the boundary between the two is part of the
  // salt.
  AppendBe32(&salt, static_cast<uint32_t>(user.size()));
  salt.append(user);
  unsigned char key[64];
  // These parameters need a little over 32 MiB (128 * 32768 * 8 bytes plus working space), which
  // is more than OpenSSL allows by default, hence the explicit limit of 64 MiB.
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8, 2,
                     64 * 1024 * 1024, key, sizeof key) != 1) {
    return Str("failed to derive password: scrypt failed");
  }
  std::string message = seed;
  AppendBe32(&message, static_cast<uint32_t>(site.size()));
  message.append(site);
  AppendBe32(&message, counter);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &mac_len);
  // With type "medium" and a first byte of 7, 7 % 2 = 1 selects "CvcCvcno".
  const std::string& temp = (*templates)[mac[0] % templates->size()];
  std::string out;
  for (size_t i = 0; i < temp.size(); ++i) {
    std::string_view chars = TemplateChars(temp[i]);
    // Byte 0 chose the template, so the letter at i uses byte i + 1. For the letter n, a byte of
    // 137 gives 137 % 10 = 7, the digit '7'. SHA-256 yields 32 bytes, so a template may have at
    // most 31 letters.
    out.push_back(chars[mac[i + 1] % chars.size()]);
  }
  return Str(std::move(out));
}

// ---- keys ----

struct PkeyFree {
  // Lets unique_ptr release the key on every return path of the functions below.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Makes a key of the given algorithm. `bits` applies to RSA and `curve` to EC; left at their
// defaults, those steps are skipped. Once a step fails the rest are passed over, the context is
// still freed and the result is null, which callers must check.
Pkey Generate(int id, int bits = 0, const char* curve = nullptr) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(id, nullptr);
  if (!ctx) return nullptr;
  EVP_PKEY* key = nullptr;
  bool ok = EVP_PKEY_keygen_init(ctx) > 0;
  if (ok && bits) ok = EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0;
  if (ok && curve) ok = EVP_PKEY_CTX_set_group_name(ctx, curve) > 0;
  if (ok) ok = EVP_PKEY_keygen(ctx, &key) > 0;
  EVP_PKEY_CTX_free(ctx);
  return Pkey(ok ? key : nullptr);
}

// DSA takes two stages: domain parameters (a 2048-bit prime with a 256-bit subgroup order) come
// first, then a second context made from them generates the key.
Pkey GenerateDsa() {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  if (!pctx) return nullptr;
  EVP_PKEY* params = nullptr;
  bool ok =
      EVP_PKEY_paramgen_init(pctx) > 0 && EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048) > 0 &&
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 256) > 0 && EVP_PKEY_paramgen(pctx, &params) > 0;
  EVP_PKEY_CTX_free(pctx);
  if (!ok) return nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* key = nullptr;
  // The context may be null here, so it is tested first; the two frees below accept null.
  ok = kctx && EVP_PKEY_keygen_init(kctx) > 0 && EVP_PKEY_keygen(kctx, &key) > 0;
  EVP_PKEY_CTX_free(kctx);
  EVP_PKEY_free(params);
  return Pkey(ok ? key : nullptr);
}

// Takes ownership of the BIO and frees it. The data pointer refers to memory inside the BIO, so
// the text is copied before that.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// The PEM block of a private key as the library writes it: PKCS#1 for
// RSA, SEC 1 for EC, the DSA structure for DSA, PKCS#8 for Ed25519.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Ed25519 has no traditional encoding, so it needs the PKCS#8 writer.
  if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return BioText(bio);
}

Result<Value> GenPrivateKey(Args a) {
  std::string_view type = a[0].str();
  Pkey key;
  if (type == "" || type == "rsa") {
    // Keys made on request have 4096 bits, while the certificate functions below generate 2048-bit
    // ones.
    key = Generate(EVP_PKEY_RSA, 4096);
  } else if (type == "dsa") {
    key = GenerateDsa();
  } else if (type == "ecdsa") {
    key = Generate(EVP_PKEY_EC, 0, "P-256");
  } else if (type == "ed25519") {
    key = Generate(EVP_PKEY_ED25519);
  } else {
    // An unknown type and a failed generation are answered as text, which lets the template go on;
    // the certificate functions return an Error instead.
    return Str("Unknown type " + std::string(type));
  }
  if (!key) return Str("failed to generate private key: key generation failed");
  return Str(KeyPem(key.get()));
}

// ---- certificates ----

class CertificateObject final : public Object {
 public:
  // Holds a certificate and its private key, both as PEM text, so that one template call can make
  // a CA and a later one can sign with it.
  CertificateObject(std::string cert, std::string key)
      : cert_(std::move(cert)), key_(std::move(key)) {}
  const std::string& cert() const { return cert_; }
  const std::string& key() const { return key_; }
  // This exact name is what the executor's Assignable tests for kCertificate parameters. Signed
  // casts its argument to this class on the strength of that test, so the name must not change on
  // one side alone nor be used by another class.
  std::string_view TypeName() const override { return "sprig.certificate"; }
  std::string_view KindName() const override { return "struct"; }
  // Makes both texts available to templates as .Cert and .Key.
  std::vector<std::pair<std::string, Value>> Fields() const override {
    return {{"Cert", Str(cert_)}, {"Key", Str(key_)}};
  }
  bool Equals(const Object& other) const override {
    // The cast is unchecked: the caller must make sure that the other object is a certificate too.
    const auto& o = static_cast<const CertificateObject&>(other);
    return cert_ == o.cert_ && key_ == o.key_;
  }

 private:
  std::string cert_;
  std::string key_;
};

Value CertValue(std::string cert, std::string key) {
  return Value::FromObject(new CertificateObject(std::move(cert), std::move(key)));
}

Result<Pkey> ParseKeyPem(std::string_view pem) {
  // The BIO reads the caller's bytes in place without a copy, so `pem` has to stay alive until the
  // BIO is freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Accepts the traditional encodings as well as PKCS#8, so what KeyPem writes can be read back.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return Error("parsing private key: no PEM data in input");
  return Pkey(key);
}

// Adds one extension, given in the syntax of OpenSSL's configuration files; a leading "critical,"
// marks it critical. Answers false when the value cannot be turned into an extension.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid" are computed from the subject and issuer certificates, which
  // reach the extension code through this context.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the original is still ours to free.
  X509_EXTENSION_free(ext);
  return true;
}

// The library's base template: a random 128-bit serial, the common name,
// IPs and DNS names, valid from the clock's now for `days`, for servers and
// clients.
Result<std::string> MakeCert(const Clock& clock, std::string_view cn,
                             const std::vector<std::string>& ips,
                             const std::vector<std::string>& dns, int64_t days, bool is_ca,
                             EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  // A null `issuer` means a self-signed certificate, for which `issuer_key` must be the same key
  // as `key`. `key` supplies the public half and `issuer_key` makes the signature.
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit leaves 127 random bits and keeps the encoded integer within 16 bytes: a
  // first byte of 0xF3 becomes 0x73, where 0xF3 would need a leading zero byte to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(std::string(cn).c_str()), -1,
                             -1, 0);
  // A self-signed certificate names itself as its issuer, so the subject has to be filled in
  // first.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  std::time_t now = static_cast<std::time_t>(clock.Now().sec);
  // Both ends of the validity period count from the same instant, so the period is exactly `days`
  // long.
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()),
                   static_cast<int>(std::clamp<int64_t>(days, -3650000, 3650000)), 0, &now);
  // Must come before the extensions: the subject key identifier is a hash of this public key.
  X509_set_pubkey(cert.get(), key);
  // The extension context needs an issuer even for a self-signed certificate, which then acts as
  // its own.
  X509* parent = issuer ? issuer : cert.get();
  AddExt(cert.get(), parent, NID_key_usage,
         is_ca ? "critical,digitalSignature,keyEncipherment,keyCertSign"
               : "critical,digitalSignature,keyEncipherment");
  AddExt(cert.get(), parent, NID_ext_key_usage, "serverAuth,clientAuth");
  AddExt(cert.get(), parent, NID_basic_constraints,
         is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (is_ca) AddExt(cert.get(), parent, NID_subject_key_identifier, "hash");
  // Copies the identifier of the issuer's key, which links the certificate to its CA. A
  // self-signed certificate goes without it.
  if (issuer) AddExt(cert.get(), parent, NID_authority_key_identifier, "keyid");
  std::string san;
  // Builds a comma-separated list, DNS names first: the names a and b give "DNS:a,DNS:b". With no
  // names and no IPs the extension is left out.
  for (const auto& d : dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!san.empty() && !AddExt(cert.get(), parent, NID_subject_alt_name, san.c_str())) {
    return Error("error adding alternate names");
  }
  // Ed25519 does its own hashing and demands a null digest. The choice depends on the signing key,
  // not on the key being certified.
  const EVP_MD* md = EVP_PKEY_get_id(issuer_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Comes last because the signature covers all fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, md) <= 0) return Error("error signing certificate");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  return BioText(bio);
}

// Turns a template list into strings. Nil counts as an empty list, and the first element that is
// not a string ends the conversion with an error that starts with `what`.
Result<std::vector<std::string>> TextList(const Value& v, const char* what) {
  std::vector<std::string> out;
  if (v.is_nil()) return out;
  for (size_t i = 0; i < v.len(); ++i) {
    Value e = v.At(i);
    if (e.kind() != Kind::kString) {
      return Error(std::string(what) + ToText(e) + " is not a string");
    }
    out.emplace_back(e.str());
  }
  return out;
}

Result<std::vector<std::string>> Ips(const Value& v) {
  auto ips = TextList(v, "error parsing ip: ");
  if (!ips.ok()) return ips;
  for (const auto& ip : *ips) {
    // Parsed merely to reject bad addresses with a message that names them; the text itself is
    // passed on, and MakeCert's extension parses it again.
    ASN1_OCTET_STRING* parsed = a2i_IPADDRESS(ip.c_str());
    if (!parsed) return Error("error parsing ip: " + ip);
    ASN1_OCTET_STRING_free(parsed);
  }
  return ips;
}

Result<Value> GenCAImpl(const Clock& clock, std::string_view cn, int64_t days, Pkey key) {
  // No issuer, and the same key in both roles: the CA signs itself. The key is then written out
  // beside the certificate so that it can sign others later.
  auto cert = MakeCert(clock, cn, {}, {}, days, true, key.get(), nullptr, key.get());
  if (!cert.ok()) return cert.error();
  return CertValue(std::move(cert).value(), KeyPem(key.get()));
}

Result<Value> GenCA(const Clock& clock, Args a) {
  Pkey key = Generate(EVP_PKEY_RSA, 2048);
  if (!key) return Error("error generating rsa key");
  return GenCAImpl(clock, a[0].str(), a[1].int_value(), std::move(key));
}

Result<Value> GenCAWithKey(const Clock& clock, Args a) {
  // Argument 2 is the caller's private key in PEM form; apart from that the arguments are those of
  // GenCA.
  auto key = ParseKeyPem(a[2].str());
  if (!key.ok()) return key.error();
  return GenCAImpl(clock, a[0].str(), a[1].int_value(), std::move(key).value());
}

// Shared by both self-signed variants, which have the name, IPs, DNS names and days at the same
// positions, 0 to 3. The lists are checked before the certificate is built.
Result<Value> SelfSigned(const Clock& clock, Args a, Pkey key) {
  auto ips = Ips(a[1]);
  if (!ips.ok()) return ips.error();
  auto dns = TextList(a[2], "error processing alternate dns name: ");
  if (!dns.ok()) return dns.error();
  auto cert = MakeCert(clock, a[0].str(), *ips, *dns, a[3].int_value(), false, key.get(), nullptr,
                       key.get());
  if (!cert.ok()) return cert.error();
  return CertValue(std::move(cert).value(), KeyPem(key.get()));
}

Result<Value> GenSelfSignedCert(const Clock& clock, Args a) {
  Pkey key = Generate(EVP_PKEY_RSA, 2048);
  if (!key) return Error("error generating rsa key");
  return SelfSigned(clock, a, std::move(key));
}

Result<Value> GenSelfSignedCertWithKey(const Clock& clock, Args a) {
  // The key follows the four shared arguments, hence index 4.
  auto key = ParseKeyPem(a[4].str());
  if (!key.ok()) return key.error();
  return SelfSigned(clock, a, std::move(key).value());
}

Result<Value> Signed(const Clock& clock, Args a, Pkey key) {
  // The cast relies on the parameter being declared kCertificate in AddCertFuncs, which makes the
  // executor refuse other values.
  const auto* ca = static_cast<const CertificateObject*>(a[4].object());
  BIO* bio = BIO_new_mem_buf(ca->cert().data(), static_cast<int>(ca->cert().size()));
  X509* ca_cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!ca_cert) return Error("error parsing ca cert: no PEM data");
  // Owns the CA certificate from here on, so the early returns below release it. MakeCert merely
  // borrows it.
  std::unique_ptr<X509, decltype(&X509_free)> holder(ca_cert, X509_free);
  auto ca_key = ParseKeyPem(ca->key());
  if (!ca_key.ok()) return ca_key.error();
  auto ips = Ips(a[1]);
  if (!ips.ok()) return ips.error();
  auto dns = TextList(a[2], "error processing alternate dns name: ");
  if (!dns.ok()) return dns.error();
  // The new key goes into the certificate, while the CA's certificate gives the issuer name and
  // its key signs.
  auto cert = MakeCert(clock, a[0].str(), *ips, *dns, a[3].int_value(), false, key.get(), ca_cert,
                       ca_key->get());
  if (!cert.ok()) return cert.error();
  return CertValue(std::move(cert).value(), KeyPem(key.get()));
}

Result<Value> GenSignedCert(const Clock& clock, Args a) {
  Pkey key = Generate(EVP_PKEY_RSA, 2048);
  if (!key) return Error("error generating rsa key");
  return Signed(clock, a, std::move(key));
}

Result<Value> GenSignedCertWithKey(const Clock& clock, Args a) {
  // Index 4 is the CA, so the key comes at 5.
  auto key = ParseKeyPem(a[5].str());
  if (!key.ok()) return key.error();
  return Signed(clock, a, std::move(key).value());
}

Result<Value> BuildCustomCert(Args a) {
  auto crt = golang::Base64Decode(a[0].str());
  if (!crt.ok()) return Error("unable to decode base64 certificate");
  auto key = golang::Base64Decode(a[1].str());
  if (!key.ok()) return Error("unable to decode base64 private key");
  BIO* bio = BIO_new_mem_buf(crt->data(), static_cast<int>(crt->size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return Error("unable to decode certificate");
  // Parsing was the test; the object is dropped, and the result carries the decoded text
  // unchanged.
  X509_free(cert);
  BIO* kbio = BIO_new_mem_buf(key->data(), static_cast<int>(key->size()));
  // Reads the key as RSA, so a key of another algorithm ends in the error below.
  RSA* rsa = PEM_read_bio_RSAPrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  if (!rsa) return Error("unable to decode key");
  RSA_free(rsa);
  return CertValue(std::move(crt).value(), std::move(key).value());
}

// ---- AES ----

std::string AesKey(std::string_view password) {
  // AES-256 takes exactly 32 bytes. A 5-byte password is followed by 27 zero bytes, and of a
  // 40-byte one the first 32 are used. Encryption and decryption must both use this function to
  // arrive at the same key.
  std::string key(32, '\0');
  std::memcpy(key.data(), password.data(), std::min<size_t>(32, password.size()));
  return key;
}

Result<Value> EncryptAES(Args a) {
  std::string_view plaintext = a[1].str();
  if (plaintext.empty()) return Str("");
  std::string key = AesKey(a[0].str());
  // Between 1 and 16, each added byte holding the count. Five bytes of text get 11 more; a text of
  // exactly 16 gets a whole extra block, so that the last byte is a count in every case.
  size_t padding = 16 - plaintext.size() % 16;
  std::string content(plaintext);
  content.append(padding, static_cast<char>(padding));
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) return Error("crypto/rand: no random bytes available");
  // The result is the 16-byte IV followed by the ciphertext, and DecryptAES splits it at the same
  // place. The ciphertext is as long as the padded content.
  std::string out(16 + content.size(), '\0');
  std::memcpy(out.data(), iv, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), iv);
  // The content is padded already. With the library's padding off, one update call on whole blocks
  // writes everything and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + 16), &len,
                    reinterpret_cast<const unsigned char*>(content.data()),
                    static_cast<int>(content.size()));
  EVP_CIPHER_CTX_free(ctx);
  return Str(golang::Base64Encode(out));
}

Result<Value> DecryptAES(Args a) {
  std::string_view text = a[1].str();
  if (text.empty()) return Str("");
  std::string key = AesKey(a[0].str());
  auto crypt = golang::Base64Decode(text);
  if (!crypt.ok()) return crypt.error();
  // The first 16 bytes are the IV. This test also keeps the subtraction below from wrapping.
  if (crypt->size() < 16) {
    return Error("runtime error: slice bounds out of range [:16] with capacity " +
                 std::to_string(crypt->size()));
  }
  size_t n = crypt->size() - 16;
  // CBC works on whole blocks: 40 decoded bytes leave n = 24, which is refused.
  if (n % 16 != 0) return Error("crypto/cipher: input not full blocks");
  // An IV with nothing after it has no last byte to read a padding count from.
  if (n == 0) return Error("runtime error: index out of range [-1]");
  std::string out(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(crypt->data()));
  // With padding on, the update call would hold back the last block for a final call, and `out`
  // would lack its end.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(crypt->data() + 16),
                    static_cast<int>(n));
  EVP_CIPHER_CTX_free(ctx);
  // The last byte tells how many to drop: 16 bytes ending in 11 leave 5 bytes of text.
  size_t pad = static_cast<unsigned char>(out.back());
  // Decrypting with a different key can give any count. Without this test the subtraction below
  // would wrap. For 16 bytes and a count of 200, the message shows 16 - 200 = -184, which is why
  // it is computed with signed numbers.
  if (pad > out.size()) {
    return Error("runtime error: slice bounds out of range [:" +
                 std::to_string(static_cast<int64_t>(out.size()) - static_cast<int64_t>(pad)) +
                 "]");
  }
  out.resize(out.size() - pad);
  return Str(std::move(out));
}

}  // namespace

// Registers each function with its parameter types. The functions read their arguments by position
// without checking count or kind, as the executor has done so against these lists; a changed
// signature must be changed in both places.
void AddCryptoFuncs(FuncMap* m) {
  Def(m, "bcrypt", BcryptFn, {P::kString});
  Def(m, "htpasswd", Htpasswd, {P::kString, P::kString});
  Def(m, "derivePassword", DerivePassword,
      {P::kUint32, P::kString, P::kString, P::kString, P::kString});
  Def(m, "genPrivateKey", GenPrivateKey, {P::kString});
  // The certificate functions are registered separately because they need a clock for the validity
  // dates; here it is the system's.
  AddCertFuncs(m, golang::SystemClock());
  Def(m, "buildCustomCert", BuildCustomCert, {P::kString, P::kString});
  Def(m, "encryptAES", EncryptAES, {P::kString, P::kString});
  Def(m, "decryptAES", DecryptAES, {P::kString, P::kString});
}

// Takes the clock as a parameter, so the same functions can be registered with a different time
// source. OnClock adapts functions whose first parameter is the clock to the form Def takes.
void AddCertFuncs(FuncMap* m, const Clock& clock) {
  Def(m, "genCA", OnClock(clock, GenCA), {P::kString, P::kInt});
  Def(m, "genCAWithKey", OnClock(clock, GenCAWithKey), {P::kString, P::kInt, P::kString});
  Def(m, "genSelfSignedCert", OnClock(clock, GenSelfSignedCert),
      {P::kString, P::kSliceAny, P::kSliceAny, P::kInt});
  Def(m, "genSelfSignedCertWithKey", OnClock(clock, GenSelfSignedCertWithKey),
      {P::kString, P::kSliceAny, P::kSliceAny, P::kInt, P::kString});
  // kCertificate at position 4 is what the cast in Signed depends on.
  Def(m, "genSignedCert", OnClock(clock, GenSignedCert),
      {P::kString, P::kSliceAny, P::kSliceAny, P::kInt, P::kCertificate});
  Def(m, "genSignedCertWithKey", OnClock(clock, GenSignedCertWithKey),
      {P::kString, P::kSliceAny, P::kSliceAny, P::kInt, P::kCertificate, P::kString});
}

}  // namespace vtr::gotmpl::funcs
