#pragma once
// A read-only tree of files compiled into the executable (the web client builds, the API pages).
// Paths are relative, "/"-separated, without a leading "/"; a folder is every path below it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::embedfs {

struct File {
  std::string_view path;
  std::string_view data;
};

class FS {
public:
  FS() = default;
  explicit FS(std::span<const File> files);

  // The file at path, or nullptr.
  const File* Find(std::string_view path) const;
  // True for "" (the root) and for every folder that holds a file.
  bool IsDir(std::string_view path) const;
  // The names of a folder's direct entries (folders with a trailing "/"), sorted.
  std::vector<std::string> List(std::string_view dir) const;
  // The folder as a tree of its own; an error when no such folder exists.
  global::Expected<FS> Sub(std::string_view dir) const;
  size_t Size() const { return files_.size(); }

private:
  std::vector<File> files_;  // sorted by path; views into data compiled into the executable
};

}  // namespace tarvik::embedfs
