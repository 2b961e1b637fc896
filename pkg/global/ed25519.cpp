/*
 * Reads an Ed25519 public key from hexadecimal text and checks signatures with it through OpenSSL.
 * The parser reports what is wrong with the text, while the verifier answers only true or false.
 */
#include "pkg/global/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "pkg/global/text.h"

namespace tarvik::global {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Expected<Ed25519PublicKey> ParseEd25519PublicKey(std::string_view hex) {
  Ed25519PublicKey key{};
  // The length check also keeps the index 2 * i + 1 below inside the text.
  if (hex.size() != key.size() * 2) {
    return Error("an Ed25519 public key is 64 hexadecimal digits, not " + std::to_string(hex.size()) + " characters");
  }
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = HexDigitValue(hex[2 * i]);
    const int lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error("an Ed25519 public key holds a character that is no hexadecimal digit");
    // Two digits make one byte, high digit first: "1f" gives 1 * 16 + 15 = 31.
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

// False covers a wrong length, an OpenSSL failure and a signature that does not match. The
// signature is 64 raw bytes, not hexadecimal text.
bool Ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; the message therefore goes in whole,
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tarvik::global
