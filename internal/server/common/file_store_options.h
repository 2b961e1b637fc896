#pragma once
// The file-store settings of one database (JSON the database gives) and how they open object
// storage; the one database read goes through an injected query.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "gopkg/filestore/remote/remote.h"
#include "pkg/global/error.h"

namespace tarvik::common {

struct FileStoreS3 {
  std::string Endpoint;   // "endpoint", with or without "http://" / "https://"
  std::string AccessKey;  // "access_key"
  std::string Secret;     // "secret"
  std::string Bucket;     // "bucket"
  std::string Prefix;     // "prefix"
  std::string Region;     // "region"; empty: us-east-1
};

struct FileStoreOptions {
  std::string Type;  // "s3": files are also kept in object storage
  FileStoreS3 S3;
};

inline constexpr std::string_view kFileStoreSettingsSql = "Настройки хранения файлов";

// Runs the named SQL text of that title (no parameters) and gives column 1 of row 1, nullopt
// when there is no row. The integrator wires it to dbpg (GetSql + Exec on the handler's Conn).
using FirstCellQuery = std::function<global::Expected<std::optional<std::string>>(std::string_view sqlTitle)>;

enum class SettingsFailure { Read, Format };
struct SettingsError {
  SettingsFailure kind;
  global::Error error;
};

global::Expected<FileStoreOptions> ParseFileStoreOptions(std::string_view json);
std::variant<FileStoreOptions, SettingsError> ReadFileStoreOptions(const FirstCellQuery& query);

// The endpoint as a base address: unchanged with "http://" or "https://", else "http://" added.
std::string FixS3Endpoint(const FileStoreOptions& options);

// The connection URL of the options: the endpoint without its scheme, TLS exactly when it began
// with "https://". Holds the secret: never log it.
std::string StorageConnString(const FileStoreOptions& options);
global::Expected<std::shared_ptr<remote::Storage>> OpenObjectStorage(const FileStoreOptions& options,
                                                                     std::stop_token stop);

}  // namespace tarvik::common
