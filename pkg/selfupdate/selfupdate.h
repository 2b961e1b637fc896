#pragma once
// Replaces the running executable with a newer build from an S3 bucket: the bucket's object is
// newer when its last-modified time is later than the executable's modification time; it is
// used only when its Ed25519 signature (the object "<key>.ed25519") verifies; the replacement
// renames the old build aside and back on failure, then the new build is started in place.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gopkg/filestore/remote/miniostorage/s3_client.h"
#include "gopkg/filestore/remote/miniostorage/transfer.h"
#include "pkg/global/ed25519.h"
#include "pkg/global/error.h"

namespace tarvik::selfupdate {

struct Source {
  const miniostorage::S3Client* client = nullptr;
  std::string bucket;
  std::string key;
};

struct Config {
  Source source;
  std::optional<global::Ed25519PublicKey> publicKey;
  std::function<void(double fraction)> progress;  // after every chunk of the download; 1 at the end
  std::function<bool()> upgradeConfirm;           // unset: yes
  std::function<bool()> restartConfirm;           // unset: yes
  std::function<void(const std::string&)> onError, onInfo, onDebug;
  std::vector<std::string> args;  // the arguments the new build is started with, its path first
  miniostorage::TransferOptions transfer;

  // The running executable, links resolved; unset: /proc/self/exe.
  std::function<global::Expected<std::string>()> executable;
  // rename(2); unset: the system's.
  std::function<int(const char* from, const char* to)> rename;
  // Starts the new build in place of this process; returns only on failure. Unset: execve with
  // args and this process's environment.
  std::function<global::Status(const std::string& path, const std::vector<std::string>& args)> restart;
};

class Manager {
public:
  // Refuses a configuration without a public key or a source.
  static global::Expected<Manager> New(Config config);
  // Checks the bucket once and replaces and restarts the executable when its build is newer.
  global::Status CheckNow() const;

private:
  explicit Manager(Config config) : config_(std::move(config)) {}
  Config config_;
};

// "tarvik-updater_linux-amd64": the object key of this platform's build.
std::string ExecutableKey();

// RFC 1123 with a numeric zone, in UTC: "Mon, 02 Jan 2006 15:04:05 +0000".
std::string Rfc1123Z(std::chrono::system_clock::time_point t);

}  // namespace tarvik::selfupdate
