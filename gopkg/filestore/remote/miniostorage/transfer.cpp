/*
 * Fetches an object through ranged GETs issued by a small pool of threads. DownloadObject settles
 * the empty and invalid cases, then Run starts workers that take part numbers from a shared
 * counter; FetchPart repeats a part where Attempt asks for it. Body bytes go straight to the sink
 * as they arrive, so a repeated part writes the same offsets again. One stop source joins the
 * caller's cancellation with the first lasting failure, and the workers watch it between parts,
 * during requests and in retry pauses.
 */
#include "gopkg/filestore/remote/miniostorage/transfer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvik::miniostorage {
namespace {

using global::Error;
using global::Status;

// What one attempt at a part came to.
enum class Outcome { Done, Retry, Fail };

class Download {
public:
  // The part count is rounded up: 20 bytes in parts of 8 give (20 + 7) / 8 = 3 parts.
  // DownloadObject has already ruled out a part size of zero, which would divide by zero here.
  Download(const S3Client& client, std::string_view bucket, std::string_view key, std::int64_t size,
           const OffsetSink& sink, const TransferOptions& options, std::stop_token outer)
      : client_(client), bucket_(bucket), key_(key), size_(size), sink_(sink), options_(options),
        parts_((size + options.partSize - 1) / options.partSize),
        outer_(std::move(outer), [this] { stop_.request_stop(); }) {}

  Status Run() {
    // At least one worker, even for a concurrency of zero or less, and no more workers than parts.
    const int workers = static_cast<int>(std::min<std::int64_t>(std::max(options_.concurrency, 1), parts_));
    {
      // The threads are joined at the closing brace of this block, so failure_ can be read below
      // without its mutex.
      std::vector<std::jthread> threads;
      for (int i = 0; i < workers; ++i) threads.emplace_back([this] { Work(); });
    }
    // Tested before the stop flag because Fail also requests a stop; the other way round, a real
    // error would be reported as a cancellation.
    if (failure_) return *failure_;
    if (stop_.stop_requested()) return Error("S3 GET " + bucket_ + "/" + key_ + ": cancelled");
    return {};
  }

private:
  void Work() {
    // The atomic increment hands a part number to one worker only, so no two threads fetch the
    // same range.
    for (std::int64_t part = next_++; part < parts_ && !stop_.stop_requested(); part = next_++) {
      const std::int64_t first = part * options_.partSize;
      // The range is inclusive at both ends. With size 20 and parts of 8, part 2 starts at 16 and
      // ends at min(20, 24) - 1 = 19.
      const std::int64_t last = std::min(size_, first + options_.partSize) - 1;
      Status st = FetchPart(first, last);
      if (!st) {
        Fail(st.error());
        return;
      }
    }
  }

  Status FetchPart(std::int64_t first, std::int64_t last) {
    for (int attempt = 0;; ++attempt) {
      std::optional<Error> error;
      const Outcome outcome = Attempt(first, last, error);
      if (outcome == Outcome::Done) return {};
      // With retries at 3 a part gets up to four attempts. Attempt fills error for both outcomes
      // other than Done, which this dereference relies on.
      if (outcome == Outcome::Fail || attempt >= options_.retries || stop_.stop_requested()) return *error;
      // A short pause before the next attempt, cut short by a stop.
      std::mutex m;
      // Nobody notifies this variable and the predicate stays false, so the wait ends by timeout
      // or stop. The pauses grow: 200 ms, 400 ms, 600 ms.
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, stop_.get_token(), std::chrono::milliseconds(200 * (attempt + 1)), [] { return false; });
    }
  }

  // Here got counts the bytes the sink has accepted. The paths that don't end in Done subtract it
  // from the progress again, so a retried part isn't counted twice.
  Outcome Attempt(std::int64_t first, std::int64_t last, std::optional<Error>& error) {
    const std::int64_t want = last - first + 1;
    std::int64_t got = 0;
    std::optional<Error> sinkError;
    S3Request req{"GET", bucket_, key_, {}, {}, std::pair{first, last}};
    req.onBody = [&](std::string_view bytes) {
      // Checked before the sink is called, so surplus bytes can't overwrite the range of a
      // neighbouring part.
      if (got + static_cast<std::int64_t>(bytes.size()) > want) {
        sinkError = Error("S3 GET " + bucket_ + "/" + key_ + ": more bytes than the range asked for");
        return false;
      }
      if (auto st = sink_(first + got, bytes); !st) {
        sinkError = st.error();
        return false;
      }
      got += static_cast<std::int64_t>(bytes.size());
      Progress(static_cast<std::int64_t>(bytes.size()));
      return true;
    };
    auto resp = client_.Send(req, stop_.get_token());
    // Examined ahead of resp so that a sink failure is returned as itself and not retried as a
    // transport error.
    if (sinkError) {
      Progress(-got);
      error = *sinkError;
      return Outcome::Fail;
    }
    if (!resp) {
      Progress(-got);
      error = resp.error();
      return Outcome::Retry;
    }
    if (resp->status / 100 != 2) {
      Progress(-got);
      error = ResponseError(req, *resp);
      // A 503 is tried again, while a 404 ends the transfer at once.
      return resp->status / 100 == 5 ? Outcome::Retry : Outcome::Fail;
    }
    // A server that ignores the range answers 200 with the whole object: right only when the
    // range is the whole object.
    if (resp->status != 206 && !(first == 0 && last == size_ - 1)) {
      Progress(-got);
      error = Error("S3 GET " + bucket_ + "/" + key_ + ": range not honoured");
      return Outcome::Fail;
    }
    if (got != want) {
      Progress(-got);
      error = Error("S3 GET " + bucket_ + "/" + key_ + ": " + std::to_string(got) + " of " + std::to_string(want) +
                    " bytes received");
      return Outcome::Retry;
    }
    return Outcome::Done;
  }

  void Progress(std::int64_t delta) {
    if (!options_.onProgress || delta == 0) return;
    // The callback runs with the mutex held, which keeps its calls serialized and their totals in
    // step with done_.
    std::lock_guard lock(progressMutex_);
    done_ += delta;
    options_.onProgress(done_, size_);
  }

  void Fail(const Error& e) {
    {
      std::lock_guard lock(failureMutex_);
      // Parts that break off because of the stop also report errors; keeping the first one
      // preserves the cause.
      if (!failure_) failure_ = e;
    }
    stop_.request_stop();
  }

  const S3Client& client_;
  std::string bucket_, key_;
  std::int64_t size_;
  const OffsetSink& sink_;
  const TransferOptions& options_;
  std::int64_t parts_;
  std::atomic<std::int64_t> next_{0};
  // Must stay declared before outer_: if the caller's token is already triggered, the callback
  // runs while outer_ is being constructed and uses stop_.
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> outer_;
  std::mutex failureMutex_;
  std::optional<Error> failure_;
  std::mutex progressMutex_;
  std::int64_t done_ = 0;
};

}  // namespace

Status DownloadObject(const S3Client& client, std::string_view bucket, std::string_view key, std::int64_t size,
                      const OffsetSink& sink, const TransferOptions& options, std::stop_token stop) {
  if (size < 0) return Error("S3 GET " + std::string(bucket) + "/" + std::string(key) + ": negative size");
  if (size == 0) return {};
  if (options.partSize <= 0) return Error("S3 transfer: the part size must be positive");
  return Download(client, bucket, key, size, sink, options, std::move(stop)).Run();
}

OffsetSink FileSink(int fd) {
  // pwrite takes its own offset and leaves the descriptor's position alone, so several threads can
  // share fd. The sink doesn't close it; the caller must keep it open during the transfer.
  return [fd](std::int64_t offset, std::string_view bytes) -> Status {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error(std::string("write: ") + std::strerror(errno));
      }
      // A write may take fewer bytes than offered; the loop goes on with the rest at the advanced
      // offset.
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += n;
    }
    return {};
  };
}

}  // namespace tarvik::miniostorage
