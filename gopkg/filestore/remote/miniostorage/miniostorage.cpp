#include "gopkg/filestore/remote/miniostorage/miniostorage.h"

#include <istream>
#include <mutex>

#include "gopkg/filestore/naming.h"

namespace tarvik::miniostorage {
namespace {

using global::Error;
using global::Expected;
using global::Status;

// Keeps everything written and puts it as one object when closed.
class MemoryWriter : public remote::Writer {
public:
  MemoryWriter(std::stop_token stop, std::shared_ptr<S3Client> client, std::string bucket, std::string key,
               remote::Options options)
      : stop_(std::move(stop)), client_(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)),
        options_(std::move(options)) {}

  Status Write(std::string_view data) override {
    if (stop_.stop_requested()) return remote::CancelledError();
    if (closed_) return Error("write on a closed object writer");
    buffer_.append(data);
    return {};
  }

  Status Close() override {
    if (closed_) return Error("object writer already closed");
    closed_ = true;
    if (stop_.stop_requested()) return remote::CancelledError();
    return client_->PutObject(bucket_, key_, buffer_, options_.ContentType, options_.Metadata, stop_);
  }

private:
  std::stop_token stop_;
  std::shared_ptr<S3Client> client_;
  std::string bucket_, key_;
  remote::Options options_;
  std::string buffer_;
  bool closed_ = false;
};

constexpr std::int64_t kReadAhead = 1 << 20;

// An object read lazily: its status on first need, its bytes by ranged requests.
class ObjectFile : public remote::File {
public:
  ObjectFile(std::stop_token stop, std::shared_ptr<S3Client> client, std::string bucket, std::string key)
      : stop_(std::move(stop)), client_(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)) {}

  Expected<remote::FileInfo> Stat() override {
    if (!info_) {
      auto head = client_->HeadObject(bucket_, key_, stop_);
      if (!head) return head.error();
      remote::FileInfo info;
      info.Name = key_;
      info.Size = head->size;
      info.Mode = 0644;
      info.ModTime = head->lastModified;
      info.IsDir = !key_.empty() && key_.back() == '/';
      info.Sys = std::move(head->headers);
      info_ = std::move(info);
    }
    return *info_;
  }

  Expected<std::size_t> Read(char* data, std::size_t size) override {
    auto info = Stat();
    if (!info) return info.error();
    if (size == 0 || pos_ >= info->Size) return std::size_t{0};
    const bool buffered = pos_ >= bufferStart_ && pos_ < bufferStart_ + static_cast<std::int64_t>(buffer_.size());
    if (!buffered) {
      // One ranged request fills a read-ahead window, so small reads do not cost a request each.
      const std::int64_t want = std::max<std::int64_t>(static_cast<std::int64_t>(size), kReadAhead);
      const std::int64_t last = std::min<std::int64_t>(info->Size, pos_ + want) - 1;
      auto bytes = client_->GetObject(bucket_, key_, std::make_pair(pos_, last), stop_);
      if (!bytes) return bytes.error();
      if (bytes->empty()) return Error("read " + key_ + ": empty range answer");
      buffer_ = std::move(*bytes);
      bufferStart_ = pos_;
    }
    const auto offset = static_cast<std::size_t>(pos_ - bufferStart_);
    const std::size_t n = std::min(buffer_.size() - offset, size);
    std::copy_n(buffer_.data() + offset, n, data);
    pos_ += static_cast<std::int64_t>(n);
    return n;
  }

  Expected<std::int64_t> Seek(std::int64_t offset, int whence) override {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = pos_;
    } else if (whence == SEEK_END) {
      auto info = Stat();
      if (!info) return info.error();
      base = info->Size;
    } else if (whence != SEEK_SET) {
      return Error("seek " + key_ + ": invalid whence");
    }
    if (base + offset < 0) return Error("seek " + key_ + ": negative position");
    pos_ = base + offset;
    return pos_;
  }

private:
  std::stop_token stop_;
  std::shared_ptr<S3Client> client_;
  std::string bucket_, key_;
  std::optional<remote::FileInfo> info_;
  std::int64_t pos_ = 0;
  std::string buffer_;
  std::int64_t bufferStart_ = 0;
};

}  // namespace

S3ClientConfig ClientConfigOf(const Config& config) {
  S3ClientConfig c;
  c.endpoint = (config.Secure ? "https://" : "http://") + config.Endpoint;
  c.accessKey = config.AccessKeyID;
  c.secretKey = config.SecretKey;
  c.sessionToken = config.Token;
  c.region = config.Region;
  return c;
}

MinioStorage::MinioStorage(std::stop_token stop, Config config, S3ClientConfig client)
    : stop_(std::move(stop)), config_(std::move(config)), client_(std::make_shared<S3Client>(std::move(client))) {}

Expected<std::shared_ptr<remote::Storage>> MinioStorage::NewStorage(std::stop_token stop, std::string_view url) const {
  auto config = NewConfig(url);
  if (!config) return config.error();
  if (config->Endpoint.empty()) return Error("S3 endpoint is empty");
  if (config->BucketName.empty()) return Error("S3 bucket is empty");
  S3ClientConfig client = ClientConfigOf(*config);
  return std::shared_ptr<remote::Storage>(std::make_shared<MinioStorage>(std::move(stop), std::move(*config), std::move(client)));
}

std::string MinioStorage::ObjectKey(std::string_view name) const {
  if (config_.Prefix.empty()) return std::string(name);
  std::string key = filestore::CleanPath(config_.Prefix + "/" + std::string(name));
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  return key;
}

Status MinioStorage::CheckName(std::string_view name) const {
  if (!client_) return Error("object storage is not opened");
  if (!remote::IsStoredName(name)) return Error("invalid file name: " + std::string(name));
  return {};
}

Expected<std::unique_ptr<remote::Writer>> MinioStorage::Create(std::string_view name,
                                                               const std::vector<remote::Option>& options) {
  if (auto st = CheckName(name); !st) return st.error();
  return std::unique_ptr<remote::Writer>(std::make_unique<MemoryWriter>(
      stop_, client_, config_.BucketName, ObjectKey(name), remote::ApplyOptions(options)));
}

Status MinioStorage::Upload(std::string_view name, std::istream& reader, const std::vector<remote::Option>& options) {
  auto writer = Create(name, options);
  if (!writer) return writer.error();
  char buffer[64 * 1024];
  Status copy;
  while (reader) {
    reader.read(buffer, sizeof buffer);
    if (reader.gcount() > 0) {
      copy = (*writer)->Write(std::string_view(buffer, static_cast<std::size_t>(reader.gcount())));
      if (!copy) break;
    }
  }
  if (copy && reader.bad()) copy = Error("read: input stream failed");
  if (!copy) {
    // Nothing of a failed copy may become an object: the writer is dropped unclosed.
    return copy;
  }
  return (*writer)->Close();
}

std::pair<bool, Status> MinioStorage::IsExists(std::string_view name) {
  auto info = Stat(name);
  if (!info) return {false, info.error()};
  return {true, {}};
}

Expected<std::unique_ptr<remote::File>> MinioStorage::Open(std::string_view name) {
  if (auto st = CheckName(name); !st) return st.error();
  return std::unique_ptr<remote::File>(std::make_unique<ObjectFile>(stop_, client_, config_.BucketName, ObjectKey(name)));
}

Status MinioStorage::Remove(std::string_view name) {
  if (auto st = CheckName(name); !st) return st;
  return client_->DeleteObject(config_.BucketName, ObjectKey(name), stop_);
}

Expected<remote::FileInfo> MinioStorage::Stat(std::string_view name) {
  if (auto st = CheckName(name); !st) return st.error();
  ObjectFile file(stop_, client_, config_.BucketName, ObjectKey(name));
  return file.Stat();
}

void RegisterStorage() {
  static std::once_flag once;
  std::call_once(once, [] { remote::Register(kScheme, std::make_shared<const MinioStorage>()); });
}

}  // namespace tarvik::miniostorage
