#include "pkg/tukan/rsa_keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

namespace tarvik::tukan {
namespace {

// The first PEM block of a text: its DER bytes. Text before the block is skipped.
struct PemBlock {
  std::string label;
  std::string der;
  bool encrypted = false;
};

global::Expected<PemBlock> FirstPemBlock(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return global::Error("out of memory");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    return global::Error("no PEM block found");
  }
  PemBlock block{name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len)),
                 std::strstr(header, "ENCRYPTED") != nullptr};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

const unsigned char* DerStart(const std::string& der) {
  return reinterpret_cast<const unsigned char*>(der.data());
}

bool IsRsa(EVP_PKEY* k) { return EVP_PKEY_get_base_id(k) == EVP_PKEY_RSA; }

// Every decoder is tried whatever the block's label says, as key files made by other tools
// sometimes carry a label that does not match their content.
EVP_PKEY* DecodePrivate(const std::string& der) {
  const auto n = static_cast<long>(der.size());
  const unsigned char* p = DerStart(der);
  if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n)) return k;  // PKCS #1
  p = DerStart(der);
  if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n)) {
    EVP_PKEY* k = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return k;
  }
  return nullptr;
}

EVP_PKEY* DecodePublic(const std::string& der) {
  const auto n = static_cast<long>(der.size());
  const unsigned char* p = DerStart(der);
  if (EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, n)) return k;  // PKIX
  p = DerStart(der);
  if (X509* cert = d2i_X509(nullptr, &p, n)) {
    EVP_PKEY* k = X509_get_pubkey(cert);
    X509_free(cert);
    return k;
  }
  p = DerStart(der);
  return d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, n);  // PKCS #1
}

global::Expected<Pkey> ReadKey(std::string_view pem, EVP_PKEY* (*decode)(const std::string&),
                               const char* wanted) {
  auto block = FirstPemBlock(pem);
  // Failed decoding attempts leave entries in the thread's OpenSSL error queue; they must not
  // surface in a later, unrelated call.
  ERR_clear_error();
  if (!block) return block.error();
  if (block->encrypted) return global::Error("encrypted keys are not supported");
  Pkey key(decode(block->der), PkeyFree{});
  ERR_clear_error();
  if (!key) return global::Error(std::string("PEM block \"") + block->label + "\" holds no " + wanted);
  if (!IsRsa(key.get())) return global::Error(std::string("the key is not an RSA ") + wanted);
  return key;
}

}  // namespace

global::Expected<Pkey> ReadRsaPrivateKey(std::string_view pem) {
  return ReadKey(pem, &DecodePrivate, "private key");
}

global::Expected<Pkey> ReadRsaPublicKey(std::string_view pem) {
  return ReadKey(pem, &DecodePublic, "public key");
}

}  // namespace tarvik::tukan
