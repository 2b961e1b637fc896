#pragma once
// The update archive (zip): one entry copied out in chunks, never held whole in memory.

#include <memory>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

struct zip;

namespace tarvik::updater {

class ZipArchive {
public:
  // "ошибка открытия архива: %v" when the file is no readable zip archive.
  static global::Expected<ZipArchive> Open(const std::string& path);

  // Appends the content of the entry named exactly name to the file; an archive without it
  // copies nothing. "ошибка открытия файла в архиве: %v", "ошибка распаковки файла: %v".
  global::Status CopyEntry(std::string_view name, int fd) const;

private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipArchive(zip* z) : zip_(z) {}
  std::unique_ptr<zip, Closer> zip_;
};

}  // namespace tarvik::updater
