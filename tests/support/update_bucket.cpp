#include "tests/support/update_bucket.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "pkg/global/text.h"

namespace tarvik::testing {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// For Ed25519 the raw private key is the 32-byte seed itself, so the same seed gives the same pair
// each time it is rebuilt.
Pkey PrivateKey(const std::array<unsigned char, 32>& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::string Lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

miniostorage::S3ClientConfig ClientConfig(const S3StandIn& standIn) {
  miniostorage::S3ClientConfig config;
  config.endpoint = "http://" + standIn.endpoint;
  config.accessKey = standIn.accessKey;
  config.secretKey = standIn.secret;
  return config;
}

}  // namespace

Ed25519Keys Ed25519Keys::Generate() {
  Ed25519Keys keys;
  RAND_bytes(keys.seed_.data(), static_cast<int>(keys.seed_.size()));
  Pkey key = PrivateKey(keys.seed_);
  // OpenSSL reads len as the room in the buffer and then writes the key's length to it.
  size_t len = keys.public_.size();
  EVP_PKEY_get_raw_public_key(key.get(), keys.public_.data(), &len);
  return keys;
}

std::string Ed25519Keys::PublicKeyHex() const { return global::HexLower(public_.data(), public_.size()); }

std::string Ed25519Keys::Sign(std::string_view message) const {
  Pkey key = PrivateKey(seed_);
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  size_t len = signature.size();
  // The digest argument stays null because Ed25519 does its own hashing, and it signs only in one
  // call over the whole message. After a failure the caller still gets a 64-byte string, but the
  // test is marked failed.
  if (!key || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    ADD_FAILURE() << "Ed25519 signing failed";
  }
  return signature;
}

std::unique_ptr<UpdateBucket> UpdateBucket::Create() {
  auto standIn = GetS3StandIn();
  if (!standIn) return nullptr;
  // S3 bucket names allow no capital letters. The random part keeps the buckets of different tests
  // apart.
  std::unique_ptr<UpdateBucket> bucket(new UpdateBucket(*standIn, "updates-" + Lowercase(global::RandomString(12))));
  miniostorage::S3Request req{"PUT", bucket->name_, "", {}, {}, std::nullopt};
  auto resp = bucket->client_.Send(req);
  // Any 2xx status counts as success: 204 / 100 is 2, while 409 / 100 is 4.
  if (!resp || resp->status / 100 != 2) {
    ADD_FAILURE() << "cannot make bucket " << bucket->name_ << ": "
                  << (resp ? miniostorage::ResponseError(req, *resp).Message() : resp.error().Message());
    return nullptr;
  }
  return bucket;
}

// The client is configured from the member standIn_, since the parameter has been moved from by
// then. This needs standIn_ to be declared before client_.
UpdateBucket::UpdateBucket(S3StandIn standIn, std::string name)
    : standIn_(std::move(standIn)), name_(std::move(name)),
      client_(ClientConfig(standIn_)) {}

UpdateBucket::~UpdateBucket() {
  // S3 refuses to delete a bucket that still holds objects, so the remembered keys go first.
  // Errors are ignored here.
  for (const auto& key : keys_) (void)client_.DeleteObject(name_, key);
  miniostorage::S3Request req{"DELETE", name_, "", {}, {}, std::nullopt};
  (void)client_.Send(req);
}

void UpdateBucket::Configure(settings::UpdaterS3Options& s3) const {
  s3.Endpoint = Endpoint();
  s3.AccessKey = standIn_.accessKey;
  s3.Secret = standIn_.secret;
  s3.Bucket = name_;
}

void UpdateBucket::Put(const std::string& key, std::string_view body) {
  if (auto st = client_.PutObject(name_, key, body, "application/octet-stream", {}); !st) {
    ADD_FAILURE() << "cannot put " << key << ": " << st.error().Message();
    return;
  }
  // Storing a key again replaces the object, so the key is listed once.
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
}

void UpdateBucket::PutInfo(const std::string& version, const std::string& file) {
  // Version 1.2.3 and file a.zip give {"latest":{"version":"1.2.3","file":"a.zip"}}. A second call
  // overwrites the first.
  boost::json::value info = {{"latest", {{"version", version}, {"file", file}}}};
  Put("info.json", boost::json::serialize(info));
}

void UpdateBucket::Remove(const std::string& key) {
  if (auto st = client_.DeleteObject(name_, key); !st) ADD_FAILURE() << "cannot delete " << key << ": " << st.error().Message();
  keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end());
}

}  // namespace tarvik::testing
