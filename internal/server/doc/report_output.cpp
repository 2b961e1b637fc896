/*
 * Turns a display name into one path element and creates the directory a report is written to. The
 * naming is pure text work; the directory lasts as long as the object owning its path.
 */
#include "internal/server/doc/report_output.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pkg/fiber/blocking.h"

namespace tarvik::doc {
namespace {

constexpr size_t kMaxElement = 255;  // NAME_MAX of the file systems the server runs on

std::string OneElement(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') continue;
    out.push_back(c == '/' ? '_' : c);
  }
  return out;
}

// s cut to at most n bytes, never inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view s, size_t n) {
  // Past this check s[n] exists, so the loop can test the first byte cut off and step back while
  // it continues a character.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string ReportFileElement(std::string_view fileName, std::string_view format) {
  std::string element = OneElement(fileName);
  if (element == "." || element == "..") return "_";
  if (element.size() <= kMaxElement) return element;
  const std::string tail = "." + OneElement(format);
  // For format "xlsx" the tail takes 5 bytes and the base keeps at most 250; a tail that cannot
  // fit or does not end the name means a plain cut.
  if (tail.size() >= kMaxElement || !element.ends_with(tail)) return std::string(CutUtf8(element, kMaxElement));
  std::string_view base(element.data(), element.size() - tail.size());
  return std::string(CutUtf8(base, kMaxElement - tail.size())) + tail;
}

global::Expected<ReportDir> ReportDir::Make(const std::string& tempDir) {
  std::string pattern = tempDir + "/report-XXXXXX";
  // mkdtemp writes the unique name over the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return global::Error("mkdtemp " + tempDir + ": " + std::strerror(errno));
  return ReportDir(std::move(pattern));
}

ReportDir::~ReportDir() {
  // A moved-from object has an empty path and removes nothing.
  if (path_.empty()) return;
  fiber::RunBlocking([this] {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  });
}

}  // namespace tarvik::doc
