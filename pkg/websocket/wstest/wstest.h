#pragma once
// Loopback pieces for the hubs' tests and benchmarks: an acceptor on 127.0.0.1 that reads the
// upgrade request and hands the connection over, as the HTTP engine does, and a websocket client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::httpserver {
class UpgradedStream;
}

namespace tarvik::websocket::wstest {

using namespace std::chrono_literals;

// A certificate and its key, both PEM files: the acceptor then speaks TLS.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class Acceptor {
public:
  using Handoff = std::function<void(std::unique_ptr<httpserver::UpgradedStream>)>;
  // Listens on 127.0.0.1 on a free port, served by `threads` I/O threads.
  explicit Acceptor(Handoff handoff, int threads = 2, std::optional<TlsFiles> tls = std::nullopt);
  ~Acceptor();
  uint16_t Port() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class Client {
public:
  // Fails with "handshake refused: <status>" when the server does not upgrade.
  // tls: over TLS, without checking the server's certificate.
  static global::Expected<std::unique_ptr<Client>> Connect(uint16_t port, const std::string& target,
                                                           const Headers& headers = {}, bool tls = false);
  ~Client();

  global::Status Send(const std::string& text);
  global::Status SendBinary(const std::string& bytes);
  // The next text message; nothing when none came within the timeout (the read stays pending
  // for the next call); an error once the connection has ended.
  global::Expected<std::optional<std::string>> Receive(std::chrono::milliseconds timeout = 5s);
  // Drains messages until the connection ends or the timeout passes: true when it ended.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);
  // The close code the server sent, 0 when none.
  int CloseCode() const;

private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::websocket::wstest
