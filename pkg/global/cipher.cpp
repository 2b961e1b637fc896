/*
 * Seals and opens short texts with AES-256-GCM. Encrypt fills one buffer with the 12-byte nonce,
 * the cipher text and the 16-byte tag, then encodes it; Decrypt decodes and cuts it up by the same
 * sizes. Both derive the key through KeyOf, so a change to that function or to the sizes makes
 * stored texts unreadable.
 */
#include "pkg/global/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "pkg/global/base64.h"
#include "pkg/global/text.h"

namespace tarvik::global {
namespace {

constexpr std::string_view kBuiltInPassphrase = "Wq3!vRb8Lk0pTz5mYc2E";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key is the 32 characters of the lower-case hex MD5 of the passphrase, taken as bytes.
std::string KeyOf(std::string_view passphrase) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(passphrase.data(), passphrase.size(), digest, &len, EVP_md5(), nullptr);
  // The 16 digest bytes become 32 characters, the exact key length of AES-256. OpenSSL receives
  // only a pointer to the key, so the length has to be right here.
  return HexLower(digest, len);
}

}  // namespace

std::string ConfigPassphrase() {
  const char* env = std::getenv("TARVIK_CONFIG_PASSPHRASE");
  if (env && *env) return env;
  return std::string(kBuiltInPassphrase);
}

Expected<std::string> Encrypt(std::string_view text, std::string_view passphrase) {
  const std::string key = KeyOf(passphrase);
  // The cipher text is as long as the plain text: 5 bytes of text need 12 + 5 + 16 = 33 bytes, or
  // 44 characters in Base64.
  std::string out(kNonceSize + text.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(buf, kNonceSize) != 1) return Error("cipher: no random nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The tag can be read only after the final step, which adds no bytes in GCM
  // mode.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), buf) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf + kNonceSize, &len, reinterpret_cast<const unsigned char*>(text.data()),
                        int(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, buf + kNonceSize + text.size()) != 1) {
    return Error("cipher: encryption failed");
  }
  return Base64Encode(out);
}

Expected<std::string> Decrypt(std::string_view base64Text, std::string_view passphrase) {
  auto raw = Base64Decode(base64Text);
  if (!raw) return raw.error();
  const std::string& data = *raw;
  if (data.size() < kNonceSize) return Error("ciphertext too short");
  // Too short to hold a tag, so it reports the same error as a wrong passphrase. This check also
  // keeps bodySize below from wrapping; exactly 28 bytes means an empty text.
  if (data.size() < kNonceSize + kTagSize) return Error("cipher: message authentication failed");
  const std::string key = KeyOf(passphrase);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t bodySize = data.size() - kNonceSize - kTagSize;
  std::string plain(bodySize, '\0');
  std::array<unsigned char, kTagSize> tag;
  std::copy(in + kNonceSize + bodySize, in + data.size(), tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  auto* outBuf = reinterpret_cast<unsigned char*>(plain.data());
  // The update step fills plain before anything is verified. The final step compares the tag,
  // which must be set before it, and plain is returned only when that succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), in) != 1 ||
      EVP_DecryptUpdate(ctx.get(), outBuf, &len, in + kNonceSize, int(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), outBuf + len, &len) != 1) {
    return Error("cipher: message authentication failed");
  }
  return plain;
}

}  // namespace tarvik::global
