#pragma once
// Where the report program writes its file: a directory of the request's own inside the
// database's temporary directory, holding the file under its name taken as one path element.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::doc {

// The file name (name + "." + format) as one path element: "/" becomes "_", NUL is dropped, "."
// and ".." become "_", and a name longer than 255 bytes is cut on a UTF-8 boundary before its
// "." + format, which stays.
std::string ReportFileElement(std::string_view fileName, std::string_view format);

// A new directory (mode 0700) inside the temporary directory, removed with everything in it when
// the object goes: two runs never share an output path, and nothing of a request stays behind.
class ReportDir {
public:
  static global::Expected<ReportDir> Make(const std::string& tempDir);
  ReportDir(ReportDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ReportDir& operator=(ReportDir&&) = delete;
  ReportDir(const ReportDir&) = delete;
  ~ReportDir();

  const std::string& Path() const { return path_; }

private:
  explicit ReportDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tarvik::doc
