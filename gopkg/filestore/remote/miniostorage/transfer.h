#pragma once
// Downloads one object of known size in ranged parts fetched concurrently; each part's bytes go
// to a sink at their offset as they arrive, so nothing of the object is held in memory here.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "gopkg/filestore/remote/miniostorage/s3_client.h"
#include "pkg/global/error.h"

namespace tarvik::miniostorage {

struct TransferOptions {
  std::int64_t partSize = 8 << 20;  // bytes per ranged GET
  int concurrency = 4;              // parts in flight
  int retries = 3;                  // further attempts of a part after a transport error or a 5xx
  // Called with the bytes received so far (a failed attempt's bytes taken back) and the size;
  // calls are serialized.
  std::function<void(std::int64_t done, std::int64_t total)> onProgress;
};

// Receives bytes of the object at their offset; calls may come from several threads at once, for
// distinct ranges. An error stops the whole transfer and is its result.
using OffsetSink = std::function<global::Status(std::int64_t offset, std::string_view bytes)>;

// The first lasting failure stops the other parts and is returned.
global::Status DownloadObject(const S3Client& client, std::string_view bucket, std::string_view key,
                              std::int64_t size, const OffsetSink& sink, const TransferOptions& options = {},
                              std::stop_token stop = {});

// A sink that writes at the offset of an open file (pwrite); the file should be sized first.
OffsetSink FileSink(int fd);

}  // namespace tarvik::miniostorage
