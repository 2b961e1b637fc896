#pragma once
// A fresh directory for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvik::testing {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-fs-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

}  // namespace tarvik::testing
