#include "gopkg/filestore/naming.h"

#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "pkg/global/text.h"

namespace tarvik::filestore {

std::string Base32Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() + 4) / 5 * 8);
  for (std::size_t i = 0; i < bytes.size(); i += 5) {
    const std::size_t n = std::min<std::size_t>(5, bytes.size() - i);
    std::uint64_t block = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      block = (block << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    // Characters that carry input bits: ceil(n * 8 / 5); the rest of the group is padding.
    const std::size_t chars = (n * 8 + 4) / 5;
    for (std::size_t k = 0; k < 8; ++k) {
      out += k < chars ? kAlphabet[(block >> (35 - 5 * k)) & 31] : '=';
    }
  }
  return out;
}

ContentDigest::ContentDigest() : crc_(static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))), md5_(EVP_MD_CTX_new()) {
  if (!md5_ || EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(md5_);
    throw std::runtime_error("MD5 digest unavailable");
  }
}

ContentDigest::~ContentDigest() { EVP_MD_CTX_free(md5_); }

void ContentDigest::Update(std::string_view data) {
  // zlib takes at most uInt bytes a call.
  while (!data.empty()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), n));
    EVP_DigestUpdate(md5_, data.data(), n);
    data.remove_prefix(n);
  }
}

void ContentDigest::Finish() {
  unsigned int len = 0;
  EVP_DigestFinal_ex(md5_, digest_, &len);
}

std::string ContentDigest::Md5Hex() const {
  return global::HexLower(digest_, sizeof digest_);
}

std::string ContentDigest::Name() const {
  std::string raw;
  for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((crc_ >> shift) & 0xff);
  raw.append(reinterpret_cast<const char*>(digest_), sizeof digest_);
  return Base32Encode(raw);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string RelativePathOf(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.size() < 27) return {};
  std::string joined;
  joined.append(name.substr(0, 1)).append("/").append(name.substr(1, 2)).append("/").append(name.substr(3));
  return CleanPath(joined);
}

}  // namespace tarvik::filestore
