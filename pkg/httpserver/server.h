#pragma once
// The HTTP/1.1 server: accepts connections on one address (TLS when configured), reads requests
// asynchronously, runs the router on the worker pool and writes the answers; keep-alive, bounded
// header reading, a body limit, and cancellation of a request whose client has gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pkg/global/error.h"
#include "pkg/httpserver/router.h"

namespace tarvik::httpserver {

struct ServerOptions {
  std::string address = ":3001";  // host:port; an empty host listens on every IPv4 address
  bool tls = false;
  std::string cert_file;
  std::string key_file;
  // Writing one answer may take this long (large downloads over slow links).
  std::chrono::milliseconds write_timeout = std::chrono::minutes(29);
  // A client must send a request's headers within this time after the connection is idle, so
  // slow or silent clients cannot hold connections open.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(60);
  // Largest accepted request body; a larger one is answered 413.
  uint64_t body_limit = 256ull * 1024 * 1024;
  // I/O threads serving every socket; 0: two, or four on larger machines.
  unsigned io_threads = 0;
  // Bound of the elastic handler pool, and how long an idle handler thread stays.
  size_t max_workers = 512;
  std::chrono::milliseconds worker_idle = std::chrono::seconds(30);
};

class Server {
public:
  Server(const Router& router, ServerOptions options);
  ~Server();  // stops and waits for the I/O threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the TLS files and binds the address; the error names what failed (an address in use,
  // a bad certificate).
  global::Status Listen();
  // The bound port (the chosen one when the address asked for port 0).
  uint16_t Port() const;
  // Starts the I/O threads; returns at once.
  void Start();
  // Stops accepting, closes connections and joins the I/O threads.
  void Stop();

  // Handler threads now alive (they retire when idle).
  size_t WorkerThreads() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::httpserver
