/*
 * Downloads one object of the bucket into an open file. The size from HeadObject drives the rest:
 * the disk check, the file's length and the transfer.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/updater/program.h"

namespace tarvik::updater {

using global::Error;
using global::Status;

Status Program::DownloadFile(std::string_view key, int fd, const std::string& path) const {
  auto head = mS3Client.HeadObject(Bucket(), key);
  if (!head) return Error("ошибка получения информации о файле: " + head.error().Message(), head.error());
  auto size = diskchecker::FileSizeFromInt64(head->size);
  if (!size) return Error("ошибка получения информации о файле: " + size.error().Message(), size.error());

  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent path, so the current directory is checked instead.
  auto checker = diskchecker::NewDiskChecker(dir.empty() ? "." : dir, mOptions.availableSpace);
  if (auto st = checker.CanDownloadWithReserve(*size, kDownloadReserve); !st) {
    return Error("скачивание отменено из-за недостатка места: " + st.error().Message(), st.error());
  }

  // Sets the final length before the transfer, which also cuts off the tail of a longer old file.
  // It comes after the space check, so a refused download leaves the file as it was.
  if (::ftruncate(fd, static_cast<off_t>(*size)) != 0) {
    return Error("ошибка скачивания: truncate " + path + ": " + std::strerror(errno));
  }
  auto st = miniostorage::DownloadObject(mS3Client, Bucket(), key, head->size, miniostorage::FileSink(fd),
                                         mOptions.transfer);
  if (!st) return Error("ошибка скачивания: " + st.error().Message(), st.error());
  return {};
}

}  // namespace tarvik::updater
