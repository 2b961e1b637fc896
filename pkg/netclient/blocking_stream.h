#pragma once
// An outgoing TCP connection, plain or TLS, driven by blocking calls: each step starts one
// asynchronous operation under its own deadline and runs it to its end on the calling thread,
// and a stop token cancels whatever step is running. For the few transport files that speak a
// protocol over it (the gateway's HTTP client, the SMTP client).

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/netclient/tls_trust.h"

namespace tarvik::netclient {

namespace asio = boost::asio;
namespace beast = boost::beast;

// OpenSSL lets many connections share one context at once; it is only read once set up.
class TlsTrust {
public:
  mutable asio::ssl::context context{asio::ssl::context::tls_client};
};

// "i/o timeout", "connection refused", "context canceled" or the error's own text.
std::string Reason(const beast::error_code& ec);

class BlockingStream {
public:
  explicit BlockingStream(std::stop_token stop = {});
  BlockingStream(const BlockingStream&) = delete;
  BlockingStream& operator=(const BlockingStream&) = delete;

  // Starts one asynchronous step (start receives the completion handler) and runs it to its
  // end. A cancelled stream reports operation_aborted.
  template <class Start>
  beast::error_code Await(Start&& start) {
    beast::error_code result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    if (cancelled_) return asio::error::operation_aborted;
    return result;
  }

  // Calls f with the stream the protocol runs on: TLS once it is set up, else the connection.
  template <class F>
  decltype(auto) OnStream(F&& f) {
    if (tls) return f(*tls);
    return f(stream);
  }

  // Connects within timeout, resolving host unless it is an address. Errors: "dial tcp: lookup
  // <host>: <reason>", "dial tcp <host>:<port>: connect: <reason>".
  global::Status Dial(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);

  // The TLS client handshake over the connection within timeout, the peer's certificate checked
  // for host (an IP literal against the certificate's addresses, and no SNI). Error:
  // "tls handshake with <host>:<port>: <reason>", with the verification failure when there is one.
  global::Status Handshake(const TlsTrust& trust, const std::string& host, const std::string& port,
                           std::chrono::milliseconds timeout);

  asio::io_context io{1};
  beast::tcp_stream stream{io};
  std::optional<asio::ssl::stream<beast::tcp_stream&>> tls;

private:
  global::Expected<std::vector<asio::ip::tcp::endpoint>> Resolve(const std::string& host, const std::string& port,
                                                                 std::chrono::milliseconds timeout);

  std::atomic<bool> cancelled_{false};
  // Last: removed first, before the io_context it posts to goes.
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace tarvik::netclient
