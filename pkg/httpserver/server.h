#pragma once
// The HTTP/1.1 server: accepts connections on one address (TLS when configured) and spreads them
// over its worker threads. A connection is read, routed, handled and written by its worker: the
// handler chain runs on a coroutine of that worker, so a handler that waits for the database
// suspends instead of holding the thread, and a handler that never waits costs no hand-off at
// all. Keep-alive, bounded header and body reading, per-route body limits, and cancellation of a
// request whose client has gone.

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
  // Largest request body of a route whose group sets no limit of its own: ample for the JSON
  // bodies of the API (a table with a page of rows is well under 1 MiB); upload routes set a
  // larger one. A body over its limit is answered 413 before it is read.
  uint64_t body_limit = 8ull * 1024 * 1024;
  // A body must arrive within body_timeout plus its length at min_body_rate: a client trickling
  // it byte by byte is cut off instead of holding the connection for the write time-out.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  uint64_t min_body_rate = 64 * 1024;  // bytes per second
  // Worker threads; 0: one per CPU the process may run on.
  unsigned threads = 0;
};

class Server {
public:
  Server(const Router& router, ServerOptions options);
  ~Server();  // stops and waits for the worker threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the TLS files and binds the address; the error names what failed (an address in use,
  // a bad certificate).
  global::Status Listen();
  // The bound port (the chosen one when the address asked for port 0).
  uint16_t Port() const;
  // Starts the worker threads; returns at once.
  void Start();
  // Stops accepting, closes the connections and joins the worker threads.
  void Stop();

  // Worker threads serving connections (fixed: none is made per request).
  unsigned WorkerThreads() const;
  // Requests whose handler is running or suspended now.
  size_t ActiveRequests() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::httpserver
