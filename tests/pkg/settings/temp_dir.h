/*
 * Ties a uniquely named scratch directory to an object's lifetime and reads or writes whole files
 * as strings.
 */
#pragma once
// A scratch directory for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvik::testing {

class TempDir {
public:
  TempDir() {
    // mkdtemp writes the unique name over the six X's in place, so it needs a buffer it can
    // change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file on return.
  std::ofstream(path) << text;
}

}  // namespace tarvik::testing
