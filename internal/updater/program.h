#pragma once
// The updater's program: the command line it was started with, the configuration, the logger
// and the client of the update bucket; it reads the update description and downloads objects.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gopkg/filestore/remote/miniostorage/s3_client.h"
#include "gopkg/filestore/remote/miniostorage/transfer.h"
#include "internal/updater/diskchecker/diskchecker.h"
#include "pkg/global/ed25519.h"
#include "pkg/global/error.h"
#include "pkg/logging/logging.h"
#include "pkg/settings/config.h"

namespace tarvik::updater {

// Free space that a download must leave on the file system of its file.
inline constexpr uint64_t kDownloadReserve = 1073741824;  // 1 GiB

// The command line the process was started with.
struct CommandContext {
  std::vector<std::string> args;  // as given to the process, its path first
};

// Settings that are no configuration keys: fixed for a release, changed by tests.
struct ProgramOptions {
  std::string clusterVersion = "17";  // PostgreSQL major version of the temporary cluster
  diskchecker::SpaceProbe availableSpace = diskchecker::StatfsAvailable;
  miniostorage::TransferOptions transfer;
  std::function<void(std::string_view)> onRequestHead;  // every S3 request head as sent
};

// The update description, the bucket's "info.json".
struct LatestInfo {
  std::string Version;  // "version": the configuration version, a decimal number as text
  std::string File;     // "file": the object key of its archive
};
struct Info {
  LatestInfo Latest;  // "latest"
};

// {"latest": {"version": text, "file": text}}; other keys ignored, a value of another kind refused.
global::Expected<Info> DecodeInfo(std::string_view json);
// The update version: digits only. "неверный номер версии %q", "номер версии %q вне диапазона".
global::Expected<uint64_t> ParseVersion(std::string_view text);

class Program {
public:
  Program(CommandContext context, std::shared_ptr<settings::Config> config, logging::Logger& logger,
          miniostorage::S3Client client, std::optional<global::Ed25519PublicKey> publicKey, ProgramOptions options);

  const CommandContext& Context() const { return mContext; }
  const settings::Config& Config() const { return *mConfig; }
  logging::Logger& Logger() const { return mLogger; }
  const miniostorage::S3Client& S3Client() const { return mS3Client; }
  // The key every downloaded build of the updater must be signed with; none when the build has none.
  const std::optional<global::Ed25519PublicKey>& PublicKey() const { return mPublicKey; }
  const ProgramOptions& Options() const { return mOptions; }
  const std::string& Bucket() const { return mConfig->Opts().Updater.S3.Bucket; }

  // Reads and decodes "info.json" of the bucket; errors come back unchanged.
  global::Expected<Info> CheckUpdates() const;
  // Downloads the object into the open file at path after checking that its file system keeps
  // the reserve free.
  global::Status DownloadFile(std::string_view key, int fd, const std::string& path) const;
  // Migrates every outdated project database to the bucket's latest version through a temporary
  // cluster holding the reference database; no outdated database is no error.
  global::Status Process() const;

private:
  CommandContext mContext;
  std::shared_ptr<settings::Config> mConfig;
  logging::Logger& mLogger;
  miniostorage::S3Client mS3Client;
  std::optional<global::Ed25519PublicKey> mPublicKey;
  ProgramOptions mOptions;
};

// The program with the bucket's client made from updater.s3 (path-style, static credentials,
// requests without a time limit). An empty endpoint, or one without http:// or https://, is refused.
global::Expected<std::unique_ptr<Program>> NewProgram(CommandContext context, std::shared_ptr<settings::Config> config,
                                                      logging::Logger& logger,
                                                      std::optional<global::Ed25519PublicKey> publicKey,
                                                      ProgramOptions options = {});

}  // namespace tarvik::updater
