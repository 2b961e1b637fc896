#pragma once
// A log file that rotates by size: old files get a time stamp in their name, are gzipped, and
// are pruned by count and age. Writes are serialised; also the HTTP access-log writer.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::rotatehook {

struct WriterOptions {
  std::string Filename;
  int64_t MaxSize = 100;   // megabytes; 0 or less: 100
  int64_t MaxAge = 0;      // days; 0: old files are not removed by age
  int64_t MaxBackups = 0;  // 0: all old files are kept (up to MaxAge)
  bool LocalTime = false;  // old files named in local rather than UTC time
  bool Compress = false;   // old files gzipped
  mode_t FileMode = 0644;
  std::function<std::chrono::system_clock::time_point()> Now;  // empty: the system clock
};

class RotatingWriter {
public:
  explicit RotatingWriter(WriterOptions options);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends the bytes, rotating first when they would take the file past MaxSize.
  global::Status Write(std::string_view bytes);
  global::Status Rotate();
  void Close();

  // The name an old file made at moment t gets (before compression).
  std::string BackupName(std::chrono::system_clock::time_point t) const;

private:
  global::Status OpenExistingOrNew(size_t incoming);
  global::Status OpenNew();
  void Mill();
  std::chrono::system_clock::time_point Now() const;

  WriterOptions options_;
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace tarvik::rotatehook
