#pragma once
// The S3-compatible object storage back end of the file store, registered under "minio":
// objects are the stored names under the URL's bucket and prefix.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "gopkg/filestore/remote/miniostorage/config.h"
#include "gopkg/filestore/remote/miniostorage/s3_client.h"
#include "gopkg/filestore/remote/remote.h"

namespace tarvik::miniostorage {

class MinioStorage : public remote::Storage, public remote::Uploader {
public:
  // The registry's prototype (opens nothing itself).
  MinioStorage() = default;
  MinioStorage(std::stop_token stop, Config config, S3ClientConfig client);

  global::Expected<std::unique_ptr<remote::Writer>> Create(std::string_view name,
                                                           const std::vector<remote::Option>& options) override;
  std::pair<bool, global::Status> IsExists(std::string_view name) override;
  global::Expected<std::shared_ptr<remote::Storage>> NewStorage(std::stop_token stop, std::string_view url) const override;
  global::Expected<std::unique_ptr<remote::File>> Open(std::string_view name) override;
  global::Status Remove(std::string_view name) override;
  global::Expected<remote::FileInfo> Stat(std::string_view name) override;
  remote::Uploader& GetUploader() override { return *this; }
  global::Status Upload(std::string_view name, std::istream& reader, const std::vector<remote::Option>& options) override;

  const Config& GetConfig() const { return config_; }
  // The object key of a stored name: prefix/name, or the name alone.
  std::string ObjectKey(std::string_view name) const;

private:
  global::Status CheckName(std::string_view name) const;

  std::stop_token stop_;
  Config config_;
  std::shared_ptr<S3Client> client_;
};

// The client settings a Config stands for (endpoint with scheme, credentials, region).
S3ClientConfig ClientConfigOf(const Config& config);

// Registers the "minio" prototype; call at program start (later calls do nothing).
void RegisterStorage();

}  // namespace tarvik::miniostorage
