#pragma once
// The gateway's outgoing HTTP/1.1 client, plain or TLS: one connection per forwarded request, the
// answer's head read first and its body pulled piece by piece, every step bounded by a time-out.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/httpserver/context.h"
#include "pkg/netclient/tls_trust.h"

namespace tarvik::server {

struct UpstreamTimeouts {
  // Resolving the host and connecting; past it the microservice counts as unreachable.
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  // Sending the request head and body.
  std::chrono::milliseconds write = std::chrono::seconds(60);
  // The longest silence of the microservice: before the answer's head, and between two pieces
  // of its body. Generous, as a microservice may build a report before it answers.
  std::chrono::milliseconds read = std::chrono::minutes(5);
};

// Trust for microservices reached over https: the system's certificate store, and the
// certificates of caFile (PEM) when it is given. Shared by every request.
using UpstreamTls = netclient::TlsTrust;
inline global::Expected<std::shared_ptr<const UpstreamTls>> NewUpstreamTls(const std::string& caFile) {
  return netclient::NewTlsTrust(caFile);
}

struct UpstreamRequest {
  std::shared_ptr<const UpstreamTls> tls;  // set: https, the certificate checked for host
  std::string host;  // connected to (a name or an address, no brackets)
  std::string port;
  std::string method;
  std::string target;                        // encoded path and query
  std::vector<httpserver::Header> headers;   // sent as given; framing headers are set here
  std::string body;
};

// An answer whose head has arrived; its body is still on the connection.
class UpstreamAnswer {
public:
  struct Impl;
  explicit UpstreamAnswer(std::unique_ptr<Impl> impl);
  ~UpstreamAnswer();

  int Status() const;
  const std::vector<httpserver::Header>& Headers() const;
  // The next piece of the body (valid until the next call); empty at its end.
  global::Expected<std::string_view> Read();
  // The rest of the body; an error when it is longer than limit.
  global::Expected<std::string> ReadAll(size_t limit);

private:
  std::unique_ptr<Impl> impl_;
};

// A request whose body is sent as it comes: the head goes out at once (with the body's declared
// length, else chunked), then each piece, then the answer's head is read. Each step blocks.
class UpstreamExchange {
public:
  ~UpstreamExchange();
  // Connects and sends the request's head; its body field is not used. length: the body's
  // declared length, below 0 for a body sent chunked.
  static global::Expected<std::unique_ptr<UpstreamExchange>> Open(const UpstreamRequest& request, int64_t length,
                                                                  const UpstreamTimeouts& timeouts, std::stop_token stop);
  global::Status Write(std::string_view piece);
  // Ends the body and reads the answer's head.
  global::Expected<std::unique_ptr<UpstreamAnswer>> Finish();

private:
  UpstreamExchange() = default;
  std::unique_ptr<UpstreamAnswer::Impl> impl_;
  std::string method_;
  bool chunked_ = false;
};

// Connects, sends and reads the answer's head. Error texts say "connection refused" for a refused
// connection and "timeout" for every time-out. stop cancels the exchange, also while the body
// is read later.
global::Expected<std::unique_ptr<UpstreamAnswer>> SendUpstream(const UpstreamRequest& request,
                                                               const UpstreamTimeouts& timeouts, std::stop_token stop);

}  // namespace tarvik::server
