#pragma once
// A plain-socket HTTP/1.1 client for the engine's tests: raw requests, answers read by
// Content-Length or chunked framing.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvik::httpserver::testing {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class Connection {
public:
  explicit Connection(uint16_t port);
  ~Connection();
  Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Connection(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one answer; nothing when the server closed or the time ran out. The answer to a HEAD
  // request (headOnly) has no body whatever its headers say.
  std::optional<Reply> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool headOnly = false);
  // True when the server has closed the connection (read sees end of stream) within the time.
  bool SeesClose(std::chrono::milliseconds timeout);
  // Local port, to tell connections apart.
  uint16_t LocalPort() const;
  void Close();
  // Ends the sending side: the server reads end of stream.
  void ShutdownWrite();

private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string in_;
};

std::string Get(const std::string& path, const std::string& extra_headers = "");

}  // namespace tarvik::httpserver::testing
