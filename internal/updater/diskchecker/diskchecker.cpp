/*
 * Measures free disk space and decides whether a download fits beside a reserve, with a probe that
 * can be swapped for the real statfs call.
 */
#include "internal/updater/diskchecker/diskchecker.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

#include "pkg/global/text.h"

namespace tarvik::diskchecker {

using global::Error;

global::Expected<int64_t> StatfsAvailable(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return Error("statfs " + path + ": " + std::strerror(errno));
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
}

global::Status DiskChecker::CanDownloadWithReserve(uint64_t size, uint64_t reserve) const {
  auto available = GetAvailableSpace();
  if (!available) return Error("ошибка проверки диска: " + available.error().Message(), available.error());
  // A negative probe result counts as no space. With 100 bytes available and a reserve of 30, a
  // size of 70 passes and 71 is refused; the first comparison keeps the subtraction from wrapping
  // below zero.
  const uint64_t have = *available < 0 ? 0 : static_cast<uint64_t>(*available);
  // size + reserve may not fit in 64 bits; compare without adding.
  if (have >= reserve && have - reserve >= size) return {};
  return Error("недостаточно места. Нужно: " + global::FormatBytes(size) + " + " + global::FormatBytes(reserve) +
               " резерва, Доступно: " + global::FormatBytes(have));
}

global::Expected<uint64_t> FileSizeFromInt64(int64_t size) {
  if (size < 0) return Error("размер файла не может быть отрицательным: " + std::to_string(size));
  return static_cast<uint64_t>(size);
}

}  // namespace tarvik::diskchecker
