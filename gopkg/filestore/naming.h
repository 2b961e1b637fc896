#pragma once
// Content addresses of stored files: the Base32 text of the content's CRC-32 (big-endian) and
// MD5 digest, and the three-level relative path a name is stored under.

#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace tarvik::filestore {

// RFC 4648 Base32, standard alphabet, with "=" padding.
std::string Base32Encode(std::string_view bytes);

// Digests a content as it streams past.
class ContentDigest {
public:
  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  void Update(std::string_view data);
  // Call once, after the last Update.
  void Finish();

  std::uint32_t Crc32() const { return crc_; }
  std::string Md5Hex() const;
  // The 32-character stored name.
  std::string Name() const;

private:
  std::uint32_t crc_;
  EVP_MD_CTX* md5_;
  unsigned char digest_[16] = {};
};

// "ABCD..." -> "A/BC/D..."; one leading "/" dropped; empty for fewer than 27 characters.
std::string RelativePathOf(std::string_view name);

// Lexical path cleaning: doubled and trailing slashes, "." and resolvable ".." removed.
std::string CleanPath(std::string_view path);

}  // namespace tarvik::filestore
