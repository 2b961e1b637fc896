#pragma once
// A new file of the updater in the temporary directory, closed and removed when it leaves scope.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::updater {

class TempFile {
public:
  // prefix followed by random digits in global::TempDirectory(); made with O_CREAT | O_EXCL |
  // O_NOFOLLOW and mode 0600, so nothing already there (a planted link) is ever opened.
  static global::Expected<TempFile> Create(std::string_view prefix);

  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace tarvik::updater
