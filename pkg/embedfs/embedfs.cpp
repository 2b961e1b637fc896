/*
 * Answers file and folder lookups from one list of paths sorted at construction. Folders are not
 * stored: one exists when some path starts with its prefix. Find and IsDir use binary search and
 * so depend on the order, while List and Sub scan the whole list.
 */
#include "pkg/embedfs/embedfs.h"

#include <algorithm>
#include <set>

namespace tarvik::embedfs {
namespace {

std::string DirPrefix(std::string_view dir) {
  std::string p(dir);
  while (!p.empty() && p.back() == '/') p.pop_back();
  // The closing slash keeps "a" from matching "ab/x"; the root stays empty and so matches every
  // path.
  if (!p.empty()) p.push_back('/');
  return p;
}

}  // namespace

FS::FS(std::span<const File> files) : files_(files.begin(), files.end()) {
  std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.path < b.path; });
}

const File* FS::Find(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path, [](const File& f, std::string_view p) { return f.path < p; });
  return it != files_.end() && it->path == path ? &*it : nullptr;
}

bool FS::IsDir(std::string_view path) const {
  std::string prefix = DirPrefix(path);
  if (prefix.empty()) return true;
  // Paths below the folder sort from the prefix onwards, so checking the first one not less than
  // it is enough.
  auto it = std::lower_bound(files_.begin(), files_.end(), prefix, [](const File& f, const std::string& p) { return f.path < p; });
  return it != files_.end() && it->path.starts_with(prefix);
}

std::vector<std::string> FS::List(std::string_view dir) const {
  std::string prefix = DirPrefix(dir);
  std::set<std::string> names;
  for (const auto& f : files_) {
    if (!f.path.starts_with(prefix)) continue;
    std::string_view rest = f.path.substr(prefix.size());
    size_t slash = rest.find('/');
    // For "a", the path "a/b/c" yields "b/", and the set merges repeats.
    names.insert(slash == std::string_view::npos ? std::string(rest) : std::string(rest.substr(0, slash + 1)));
  }
  return {names.begin(), names.end()};
}

global::Expected<FS> FS::Sub(std::string_view dir) const {
  std::string prefix = DirPrefix(dir);
  if (!IsDir(dir)) return global::Error("open " + std::string(dir) + ": file does not exist");
  FS sub;
  for (const auto& f : files_) {
    // Cutting the same prefix off each path keeps the order, so no new sort is needed.
    if (f.path.starts_with(prefix)) sub.files_.push_back({f.path.substr(prefix.size()), f.data});
  }
  return sub;
}

}  // namespace tarvik::embedfs
