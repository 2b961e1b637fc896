#pragma once
// A scripted SMTP peer for the cases the real stand-in cannot show (silence, a reply smuggled
// behind STARTTLS, EHLO refused, an endless reply): plain TCP on 127.0.0.1, one connection at a
// time, every line the client sends recorded.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::testing {

class FakeSmtpSession {
public:
  FakeSmtpSession(int fd, std::function<void(std::string)> record) : fd_(fd), record_(std::move(record)) {}
  void Send(const std::string& raw);
  // The next line without its line end; none once the client has closed.
  std::optional<std::string> ReadLine();
  // Reads until the client closes.
  void Drain();

private:
  int fd_;
  std::string in_;
  std::function<void(std::string)> record_;
};

class FakeSmtp {
public:
  using Script = std::function<void(FakeSmtpSession&)>;
  explicit FakeSmtp(Script script);
  ~FakeSmtp();
  int Port() const { return port_; }
  int Connections() const { return connections_; }
  std::vector<std::string> Received() const;

private:
  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int ClosedPort();

}  // namespace tarvik::testing
