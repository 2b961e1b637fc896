#pragma once
// An update bucket of the updater's tests on the S3 stand-in, and Ed25519 keys that sign what
// is published there.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gopkg/filestore/remote/miniostorage/s3_client.h"
#include "pkg/global/ed25519.h"
#include "pkg/settings/model.h"
#include "tests/gopkg/filestore/remote/miniostorage/s3_stand_in.h"

namespace tarvik::testing {

class Ed25519Keys {
public:
  static Ed25519Keys Generate();
  const global::Ed25519PublicKey& PublicKey() const { return public_; }
  std::string PublicKeyHex() const;
  // The 64-byte plain Ed25519 signature of message.
  std::string Sign(std::string_view message) const;

private:
  std::array<unsigned char, 32> seed_{};
  global::Ed25519PublicKey public_{};
};

class UpdateBucket {
public:
  // A bucket of its own on the stand-in; nullptr (and a test failure) without the stand-in.
  static std::unique_ptr<UpdateBucket> Create();
  // Deletes every object it put, then the bucket.
  ~UpdateBucket();

  const std::string& Name() const { return name_; }
  std::string Endpoint() const { return "http://" + standIn_.endpoint; }
  const miniostorage::S3Client& Client() const { return client_; }
  // updater.s3 settings that reach this bucket.
  void Configure(settings::UpdaterS3Options& s3) const;

  // Failures fail the calling test.
  void Put(const std::string& key, std::string_view body);
  // "info.json" holding {"latest":{"version":version,"file":file}}.
  void PutInfo(const std::string& version, const std::string& file);
  void Remove(const std::string& key);

private:
  UpdateBucket(S3StandIn standIn, std::string name);
  S3StandIn standIn_;
  std::string name_;
  miniostorage::S3Client client_;
  std::vector<std::string> keys_;
};

}  // namespace tarvik::testing
