#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "gopkg/filestore/remote/miniostorage/transfer.h"
#include "tests/support/loopback_listener.h"

namespace tarvik::miniostorage {
namespace {

// A one-object HTTP server on 127.0.0.1 that answers ranged GETs; a script may replace the
// answer's status for a given request (by the range's first byte and how often it was asked).
class RangeServer {
public:
  using Script = std::function<int(int64_t first, int attempt)>;  // 0: answer normally

  RangeServer(std::string object, Script script) : object_(std::move(object)), script_(std::move(script)) {
    listener_ = testing::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RangeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }

private:
  void Serve() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      ++requests_;
      int64_t first = 0, last = int64_t(object_.size()) - 1;
      if (auto at = head.find("Range: bytes="); at != std::string::npos) {
        std::sscanf(head.c_str() + at + 13, "%ld-%ld", &first, &last);
      }
      int status = script_(first, attempts_[first]++);
      std::string body;
      if (status == 0) {
        status = 206;
        body = object_.substr(size_t(first), size_t(last - first + 1));
      } else {
        body = "<Error><Code>Scripted</Code><Message>status " + std::to_string(status) + "</Message></Error>";
      }
      const std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)::write(fd, response.data(), response.size());
      ::close(fd);
      // A refusal that is not retried stops the transfer: give its worker the moment it needs to
      // see the answer before the requests already waiting are answered, however loaded the
      // machine is, so that what the test counts is the stop and not the scheduler.
      if (status >= 400 && status < 500) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string object_;
  Script script_;
  std::map<int64_t, int> attempts_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

struct Received {
  std::mutex mutex;
  std::string bytes;
  OffsetSink Sink() {
    return [this](int64_t offset, std::string_view part) {
      std::lock_guard lock(mutex);
      bytes.replace(size_t(offset), part.size(), part);
      return global::Status();
    };
  }
};

std::string Object(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char('a' + (i * 7 + i / 13) % 26);
  return s;
}

S3Client ClientOf(const RangeServer& server) {
  S3ClientConfig config;
  config.endpoint = server.Endpoint();
  config.accessKey = "a";
  config.secretKey = "b";
  return S3Client(config);
}

TransferOptions SmallParts() {
  TransferOptions o;
  o.partSize = 1000;
  return o;
}

TEST(DownloadObject, PartsLandAtTheirOffsetsAndFiveHundredsAreRetried) {
  const std::string object = Object(4500);
  // The part at 2000 fails twice with 503, then succeeds.
  RangeServer server(object, [](int64_t first, int attempt) { return first == 2000 && attempt < 2 ? 503 : 0; });
  S3Client client = ClientOf(server);
  Received got;
  got.bytes.assign(object.size(), '?');
  std::vector<int64_t> progress;
  TransferOptions options = SmallParts();
  options.onProgress = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, 4500);
    progress.push_back(done);
  };
  auto st = DownloadObject(client, "b", "k", int64_t(object.size()), got.Sink(), options);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(got.bytes, object);
  EXPECT_EQ(server.Requests(), 5 + 2);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 4500);
}

TEST(DownloadObject, LastingFailuresStopTheTransfer) {
  struct Case {
    const char* what;
    int status;
    int requestsAtMost;
  } cases[] = {
      // Part 0 is asked four times (the first try and three retries); the other 19 parts are fetched meanwhile.
      {"a 500 that lasts", 500, 4 + 19},
      // Part 0 is asked once; besides it only the parts already in flight (three) and a few racing the stop.
      {"a 403 is not retried", 403, 1 + 3 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string object = Object(20000);
    RangeServer server(object, [&](int64_t first, int) { return first == 0 ? c.status : 0; });
    S3Client client = ClientOf(server);
    Received got;
    got.bytes.assign(object.size(), '?');
    auto st = DownloadObject(client, "b", "k", int64_t(object.size()), got.Sink(), SmallParts());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "S3 GET b/k: status " + std::to_string(c.status) +
                                        " Scripted: status " + std::to_string(c.status));
    EXPECT_LE(server.Requests(), c.requestsAtMost);
  }
}

TEST(DownloadObject, ASinkFailureIsTheResultAndNotRetried) {
  const std::string object = Object(3000);
  RangeServer server(object, [](int64_t, int) { return 0; });
  S3Client client = ClientOf(server);
  OffsetSink full = [](int64_t offset, std::string_view) -> global::Status {
    if (offset >= 1000) return global::Error("write: No space left on device");
    return {};
  };
  TransferOptions options = SmallParts();
  options.concurrency = 1;
  auto st = DownloadObject(client, "b", "k", 3000, full, options);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write: No space left on device");
  EXPECT_EQ(server.Requests(), 2);
}

TEST(DownloadObject, AnEmptyObjectNeedsNoRequest) {
  RangeServer server("", [](int64_t, int) { return 0; });
  S3Client client = ClientOf(server);
  Received got;
  ASSERT_TRUE(DownloadObject(client, "b", "k", 0, got.Sink()));
  EXPECT_EQ(server.Requests(), 0);
}

}  // namespace
}  // namespace tarvik::miniostorage
