/*
 * Opens outgoing connections for callers that want to block. Dial resolves and connects; Handshake
 * can then put TLS on top with the settings of a TlsTrust. Each step hands its asynchronous
 * operation to Await, which runs io on the calling thread until no work is left. The stop callback
 * may run on another thread, so it only sets cancelled_ and posts to io.
 */
#include "pkg/netclient/blocking_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <charconv>

namespace tarvik::netclient {

using tcp = asio::ip::tcp;

global::Expected<std::shared_ptr<const TlsTrust>> NewTlsTrust(const std::string& caFile) {
  auto trust = std::make_shared<TlsTrust>();
  beast::error_code ec;
  trust->context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
  trust->context.set_default_verify_paths(ec);
  if (ec) return global::Error("tls: system certificate store: " + ec.message());
  if (!caFile.empty()) {
    trust->context.load_verify_file(caFile, ec);
    if (ec) return global::Error("tls: open " + caFile + ": " + ec.message());
  }
  // OpenSSL clients do not verify the peer by default; with this, a failed certificate check ends
  // the handshake.
  trust->context.set_verify_mode(asio::ssl::verify_peer);
  return std::shared_ptr<const TlsTrust>(std::move(trust));
}

std::string Reason(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == asio::error::connection_refused) return "connection refused";
  // Await returns this code for a stopped stream, so a stop request reads as "context canceled".
  if (ec == asio::error::operation_aborted) return "context canceled";
  return ec.message();
}

BlockingStream::BlockingStream(std::stop_token stop) {
  // Runs on the thread that cancels; the stream's own thread closes the socket when it next runs
  // the io_context, so the socket is never touched from two threads.
  onStop_.emplace(std::move(stop), [this] {
    // Set before the post, so an Await ended by that cancel already sees the flag. If the token is
    // already stopped, this runs inside the constructor and the posted cancel waits for the first
    // Await.
    cancelled_ = true;
    asio::post(io, [this] { stream.cancel(); });
  });
}

global::Status BlockingStream::Dial(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  auto endpoints = Resolve(host, port, timeout);
  if (!endpoints) return endpoints.error();
  // A fresh deadline for connecting, shared by all the endpoints tried; time spent on the lookup
  // is not counted.
  stream.expires_after(timeout);
  if (auto ec = Await([&](auto h) { stream.async_connect(*endpoints, std::move(h)); })) {
    return global::Error("dial tcp " + host + ":" + port + ": connect: " + Reason(ec));
  }
  // Small writes go out without Nagle's delay. A failure here costs only latency, so it does not
  // fail the dial.
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  return {};
}

global::Expected<std::vector<asio::ip::tcp::endpoint>> BlockingStream::Resolve(const std::string& host, const std::string& port,
                                                                               std::chrono::milliseconds timeout) {
  // An address needs no lookup.
  beast::error_code addressEc;
  auto address = asio::ip::make_address(host, addressEc);
  unsigned long number = 0;
  // The whole port must be a number in range: "443" qualifies, while "https" or "70000" goes on to
  // the resolver.
  auto [end, portEc] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!addressEc && portEc == std::errc() && end == port.data() + port.size() && number <= 65535) {
    return std::vector<tcp::endpoint>{tcp::endpoint(address, static_cast<unsigned short>(number))};
  }
  // The resolver has no expiry of its own; a timer cancels it.
  tcp::resolver resolver(io);
  std::vector<tcp::endpoint> endpoints;
  asio::steady_timer resolveTimer(io, timeout);
  bool resolveTimedOut = false;
  // The handlers capture locals by reference, which holds because Await returns only after both
  // have run.
  resolveTimer.async_wait([&](beast::error_code ec) {
    if (!ec) {
      resolveTimedOut = true;
      resolver.cancel();
    }
  });
  auto rec = Await([&](auto h) {
    resolver.async_resolve(host, port, [&, h = std::move(h)](beast::error_code ec, tcp::resolver::results_type r) mutable {
      // Without this, io.run would wait out the full timeout even after a quick lookup. The
      // cancelled wait gets an error, so resolveTimedOut stays false.
      resolveTimer.cancel();
      for (const auto& e : r) endpoints.push_back(e.endpoint());
      h(ec);
    });
  });
  // Tested before rec, because a lookup cancelled by the timer would otherwise be reported as
  // "context canceled".
  if (resolveTimedOut) return global::Error("dial tcp: lookup " + host + ": i/o timeout");
  if (rec) return global::Error("dial tcp: lookup " + host + ": " + Reason(rec));
  return endpoints;
}

global::Status BlockingStream::Handshake(const TlsTrust& trust, const std::string& host, const std::string& port,
                                         std::chrono::milliseconds timeout) {
  // tls refers to stream, so the deadline set on stream below also bounds the handshake's reads
  // and writes. From here on OnStream hands out tls, even if the handshake fails.
  tls.emplace(stream, trust.context);
  SSL* ssl = tls->native_handle();
  beast::error_code addrEc;
  asio::ip::make_address(host, addrEc);
  // OpenSSL checks the name itself, so a mismatch is reported as such.
  if (addrEc) {
    SSL_set_tlsext_host_name(ssl, host.c_str());  // names only
    // Ties verification to host; without it, a certificate issued by a known authority for another
    // name would pass.
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
  stream.expires_after(timeout);
  if (auto ec = Await([&](auto h) { tls->async_handshake(asio::ssl::stream_base::client, std::move(h)); })) {
    std::string text = "tls handshake with " + host + ":" + port + ": " + Reason(ec);
    // Adds the precise cause, such as an expired certificate, to the general handshake error.
    // X509_V_OK means no verification failure was recorded, as may happen on a timeout, and
    // nothing is added.
    if (long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
      text += ": ";
      text += X509_verify_cert_error_string(verify);
    }
    return global::Error(std::move(text));
  }
  return {};
}

}  // namespace tarvik::netclient
