/*
 * Turns the settings text a database holds into file-store options, and those options into the
 * connection string that opens object storage. ReadFileStoreOptions runs the injected query, hands
 * the cell to ParseFileStoreOptions and tags a failure with its kind, so that a caller can tell a
 * failed read from malformed settings. StorageConnString splits the endpoint into a bare address
 * and a TLS flag, and OpenObjectStorage passes the result on. Fields absent from the JSON stay
 * empty and are not reported.
 */
#include "internal/server/common/file_store_options.h"

#include <boost/json/value.hpp>

#include "gopkg/filestore/remote/miniostorage/miniostorage.h"
#include "internal/server/common/named_query.h"
#include "pkg/global/json.h"

namespace tarvik::common {
namespace {

using global::Error;

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A missing key or null leaves the field empty; any other non-text value is a format error.
global::Status ReadText(const boost::json::object& o, std::string_view key, std::string& out) {
  if (auto st = global::ReadJsonText(o, key, out); !st) return Error("file store settings: " + st.error().Message());
  return {};
}

}  // namespace

global::Expected<FileStoreOptions> ParseFileStoreOptions(std::string_view json) {
  auto parsed = global::ParseJson(json);
  if (!parsed) return parsed.error();
  FileStoreOptions options;
  if (parsed->is_null()) return options;
  if (!parsed->is_object()) return Error("file store settings: not a JSON object");
  const auto& root = parsed->get_object();
  if (auto st = ReadText(root, "type", options.Type); !st) return st.error();
  const auto* s3 = root.if_contains("s3");
  // Settings without "s3" are valid: Type is kept and the S3 fields stay empty.
  if (!s3 || s3->is_null()) return options;
  if (!s3->is_object()) return Error("file store settings: \"s3\" is not an object");
  const auto& o = s3->get_object();
  for (auto [key, field] : {std::pair{"endpoint", &options.S3.Endpoint}, std::pair{"access_key", &options.S3.AccessKey},
                            std::pair{"secret", &options.S3.Secret}, std::pair{"bucket", &options.S3.Bucket},
                            std::pair{"prefix", &options.S3.Prefix}, std::pair{"region", &options.S3.Region}}) {
    if (auto st = ReadText(o, key, *field); !st) return st.error();
  }
  return options;
}

std::variant<FileStoreOptions, SettingsError> ReadFileStoreOptions(const FirstCellQuery& query) {
  auto cell = query(kFileStoreSettingsSql);
  if (!cell) return SettingsError{SettingsFailure::Read, cell.error()};
  // A missing value counts as a failed read, so Format means that there was a text and it could
  // not be used.
  if (!cell->has_value()) return SettingsError{SettingsFailure::Read, Error(std::string(kErrEmpty))};
  auto options = ParseFileStoreOptions(**cell);
  if (!options) return SettingsError{SettingsFailure::Format, options.error()};
  return std::move(*options);
}

std::string FixS3Endpoint(const FileStoreOptions& options) {
  const std::string& e = options.S3.Endpoint;
  if (StartsWith(e, "http://") || StartsWith(e, "https://")) return e;
  return "http://" + e;
}

std::string StorageConnString(const FileStoreOptions& options) {
  std::string_view endpoint = options.S3.Endpoint;
  const bool secure = StartsWith(endpoint, "https://");
  if (secure) {
    endpoint.remove_prefix(8);
  } else if (StartsWith(endpoint, "http://")) {
    endpoint.remove_prefix(7);
  }
  return miniostorage::ConnString(endpoint, options.S3.AccessKey, options.S3.Secret, "", options.S3.Bucket,
                                  options.S3.Prefix, options.S3.Region, secure);
}

global::Expected<std::shared_ptr<remote::Storage>> OpenObjectStorage(const FileStoreOptions& options,
                                                                     std::stop_token stop) {
  return remote::NewStorage(std::move(stop), StorageConnString(options));
}

}  // namespace tarvik::common
