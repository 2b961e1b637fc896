#pragma once
// Free space of the file system that holds a directory, and whether a download of a given size
// still leaves a reserve there.

#include <cstdint>
#include <functional>
#include <string>

#include "pkg/global/error.h"

namespace tarvik::diskchecker {

// Bytes available to unprivileged users on the file system of a path.
using SpaceProbe = std::function<global::Expected<int64_t>(const std::string& path)>;

// statfs: available blocks times the block size.
global::Expected<int64_t> StatfsAvailable(const std::string& path);

class DiskChecker {
public:
  explicit DiskChecker(std::string path, SpaceProbe probe = StatfsAvailable)
      : path_(std::move(path)), probe_(std::move(probe)) {}

  global::Expected<int64_t> GetAvailableSpace() const { return probe_(path_); }
  // Ok when at least size + reserve bytes are available; otherwise why not ("недостаточно
  // места. ..." or "ошибка проверки диска: ...").
  global::Status CanDownloadWithReserve(uint64_t size, uint64_t reserve) const;

private:
  std::string path_;
  SpaceProbe probe_;
};

inline DiskChecker NewDiskChecker(std::string path, SpaceProbe probe = StatfsAvailable) {
  return DiskChecker(std::move(path), std::move(probe));
}

// A reported object size; a negative one is refused.
global::Expected<uint64_t> FileSizeFromInt64(int64_t size);

}  // namespace tarvik::diskchecker
