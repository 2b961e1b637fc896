/*
 * Produces the inputs of the token tests with OpenSSL directly: fresh keys, their PEM texts in
 * several forms, and tokens whose header, claims and signature are chosen independently. The PEM
 * writers share one path: write into a memory BIO, check the result, then copy the text out.
 * BuildToken joins the encoded header and claims, signs that text as the signer asks and appends
 * the encoded signature. A failed OpenSSL step that is checked throws, so a test does not go on
 * with a broken key or text.
 */
#include "tests/pkg/tukan/test_keys.h"

#include <openssl/bio.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>


#include <stdexcept>

#include "pkg/tukan/base64url.h"

namespace tarvik::tukan::testing {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr NewBio() { return BioPtr(BIO_new(BIO_s_mem()), &BIO_free); }

// The BIO keeps ownership of the buffer and does not end it with a NUL, so the text is copied by
// its length while the BIO is still alive.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

// Throws because the helpers return values, and gtest's ASSERT macros work just in functions that
// return void.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

KeyPtr GenerateRsa(int bits) {
  KeyPtr k(EVP_RSA_gen(static_cast<unsigned>(bits)), &EVP_PKEY_free);
  Check(k != nullptr, "rsa key generation");
  return k;
}

KeyPtr GenerateEc() {
  KeyPtr k(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Check(k != nullptr, "ec key generation");
  return k;
}

// The traditional writer picks its label by key type, which for an RSA key gives "RSA PRIVATE
// KEY". The null cipher leaves the body unencrypted.
std::string PrivatePkcs1Pem(EVP_PKEY* k) {
  auto bio = NewBio();
  Check(PEM_write_bio_PrivateKey_traditional(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "pkcs1 private");
  return Drain(bio.get());
}

// PKCS#8 names the algorithm inside the body, so the label is "PRIVATE KEY" for RSA and EC keys
// alike.
std::string PrivatePkcs8Pem(EVP_PKEY* k) {
  auto bio = NewBio();
  Check(PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "pkcs8 private");
  return Drain(bio.get());
}

std::string PrivateEncryptedPem(EVP_PKEY* k) {
  auto bio = NewBio();
  char pass[] = "secret";
  // The 6 is the passphrase length without its terminating NUL. The encryption is declared in PEM
  // header lines, while the block label stays that of a plain RSA key.
  Check(PEM_write_bio_PrivateKey_traditional(bio.get(), k, EVP_aes_128_cbc(),
                                             reinterpret_cast<unsigned char*>(pass), 6, nullptr,
                                             nullptr) == 1,
        "encrypted private");
  return Drain(bio.get());
}

std::string PublicPkixPem(EVP_PKEY* k) {
  auto bio = NewBio();
  Check(PEM_write_bio_PUBKEY(bio.get(), k) == 1, "pkix public");
  return Drain(bio.get());
}

std::string PublicPkcs1Pem(EVP_PKEY* k) {
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, and the caller has to free it.
  int len = i2d_PublicKey(k, &der);  // RSAPublicKey for an RSA key
  Check(len > 0, "pkcs1 public");
  auto bio = NewBio();
  int ok = PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", der, len);
  // Freed before ok is checked, so that a failed write does not leak the buffer when Check throws.
  OPENSSL_free(der);
  Check(ok > 0, "pkcs1 public pem");
  return Drain(bio.get());
}

std::string SelfSignedCertificatePem(EVP_PKEY* k) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), k);
  // The returned name still belongs to the certificate, so the entry below changes the subject in
  // place. The issuer is set from it afterwards, because that call copies the name as it is at
  // that moment.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarvik"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Signing comes last since the signature covers the fields set above. The call returns the
  // signature's size, hence the test for more than 0 and not for 1.
  Check(X509_sign(cert.get(), k, EVP_sha256()) > 0, "certificate signing");
  auto bio = NewBio();
  Check(PEM_write_bio_X509(bio.get(), cert.get()) == 1, "certificate pem");
  return Drain(bio.get());
}

std::string B64(std::string_view bytes) { return Base64UrlEncode(bytes); }

std::string SignRs256(EVP_PKEY* k, std::string_view input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t len = 0;
  Check(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, k) == 1, "sign init");
  // With a null output this call just reports the largest size the signature may have. The second
  // call writes the signature and sets len to the real size, to which the string is then cut.
  Check(EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) == 1,
        "sign size");
  std::string sig(len, '\0');
  Check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1,
        "sign");
  sig.resize(len);
  return sig;
}

std::string HmacSha256(std::string_view key, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  Check(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &len) != nullptr,
        "hmac");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string BuildToken(std::string_view header_json, std::string_view claims_json, Signer signer,
                       EVP_PKEY* key) {
  // The signature covers the encoded texts and the dot between them, not the JSON itself.
  std::string input = B64(header_json) + "." + B64(claims_json);
  std::string sig;
  // The signer is not compared with the alg in the header, so a test can make the two disagree.
  // With kNone the signature stays empty and the token ends in a dot; the HS256 case uses the
  // public key's PEM text as the HMAC secret.
  switch (signer) {
    case Signer::kRs256: sig = SignRs256(key, input); break;
    case Signer::kNone: break;
    case Signer::kHs256WithPublicPem: sig = HmacSha256(PublicPkixPem(key), input); break;
  }
  return input + "." + B64(sig);
}

}  // namespace tarvik::tukan::testing
