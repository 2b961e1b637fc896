/*
 * Runs a small HTTP server on its own thread, taking one connection at a time until the listener
 * is shut down. Scripted answers and recorded requests are shared between that thread and the test
 * under one mutex, and each new record wakes waiters.
 */
#include "tests/gopkg/telegramhook/fake_bot_api.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/loopback_listener.h"

namespace tarvik::testing {

FakeBotApi::FakeBotApi() {
  listener_ = ListenOnLoopback(port_);
  // Started in the body, when the mutex and containers that Serve uses are already constructed.
  thread_ = std::thread([this] { Serve(); });
}

// Shutting the listener down makes the blocked accept4 fail, so Serve returns and join can finish.
FakeBotApi::~FakeBotApi() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
}

void FakeBotApi::Answer(const std::string& method, const std::string& json) {
  std::lock_guard lock(mutex_);
  answers_[method] = json;
}

std::vector<RecordedRequest> FakeBotApi::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeBotApi::WaitFor(size_t n) {
  std::unique_lock lock(mutex_);
  // The predicate also counts requests recorded before the call; on timeout the result is false.
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= n; });
}

void FakeBotApi::Serve() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos, need = 0;
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, size_t(n));
      // Searches all data so far, so a terminator split between two reads is still found.
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        auto at = data.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; a match inside the body is ignored.
        need = at != std::string::npos && at < headerEnd ? std::stoul(data.substr(at + 16)) : 0;
      }
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + need) break;
    }
    RecordedRequest r;
    r.method = data.substr(0, data.find(' '));
    auto pathStart = data.find(' ') + 1;
    r.path = data.substr(pathStart, data.find(' ', pathStart) - pathStart);
    if (headerEnd != std::string::npos) r.body = data.substr(headerEnd + 4);
    std::string answer = R"({"ok":true,"result":{}})";
    {
      std::lock_guard lock(mutex_);
      // "/bot<token>/getMe" looks up "getMe"; unscripted methods keep the default answer.
      auto slash = r.path.rfind('/');
      if (auto it = answers_.find(r.path.substr(slash + 1)); it != answers_.end()) answer = it->second;
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(answer.size()) + "\r\n\r\n" + answer;
    {
      // Recorded before the answer goes out, so a caller that has its answer finds the request.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    changed_.notify_all();
    (void)::write(fd, response.data(), response.size());
    ::close(fd);
  }
}

}  // namespace tarvik::testing
