#include "internal/server/gateway_upstream.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <optional>

namespace tarvik::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr uint32_t kHeaderLimit = 64 * 1024;

std::string Reason(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::operation_aborted) return "context canceled";
  return ec.message();
}

}  // namespace

class UpstreamTls {
public:
  // Only read once set up; OpenSSL lets many connections share one context at once.
  mutable asio::ssl::context context{asio::ssl::context::tls_client};
};

global::Expected<std::shared_ptr<const UpstreamTls>> NewUpstreamTls(const std::string& caFile) {
  auto tls = std::make_shared<UpstreamTls>();
  beast::error_code ec;
  tls->context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  tls->context.set_default_verify_paths(ec);
  if (ec) return global::Error("tls: system certificate store: " + ec.message());
  if (!caFile.empty()) {
    tls->context.load_verify_file(caFile, ec);
    if (ec) return global::Error("tls: open " + caFile + ": " + ec.message());
  }
  tls->context.set_verify_mode(asio::ssl::verify_peer);
  return std::shared_ptr<const UpstreamTls>(std::move(tls));
}

struct UpstreamAnswer::Impl {
  explicit Impl(const UpstreamTimeouts& t, std::stop_token stop) : timeouts(t) {
    // Runs on the thread that cancels; the exchange's own thread closes the socket when it next
    // runs the io_context, so the socket is never touched from two threads.
    onStop.emplace(std::move(stop), [this] {
      cancelled = true;
      asio::post(io, [this] { stream.cancel(); });
    });
  }

  // Starts one asynchronous step and runs it to its end on the calling thread.
  template <class Start>
  beast::error_code Await(Start&& start) {
    beast::error_code result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    if (cancelled) return asio::error::operation_aborted;
    return result;
  }

  // The stream the HTTP exchange runs on: TLS over the connection, or the connection itself.
  template <class F>
  beast::error_code OnStream(F&& f) {
    if (tls) return f(*tls);
    return f(stream);
  }

  asio::io_context io{1};
  beast::tcp_stream stream{io};
  std::optional<asio::ssl::stream<beast::tcp_stream&>> tls;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  std::vector<httpserver::Header> headers;
  std::array<char, 64 * 1024> piece{};
  UpstreamTimeouts timeouts;
  std::atomic<bool> cancelled{false};
  std::optional<std::stop_callback<std::function<void()>>> onStop;  // last: removed first
};

UpstreamAnswer::UpstreamAnswer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpstreamAnswer::~UpstreamAnswer() = default;

int UpstreamAnswer::Status() const { return static_cast<int>(impl_->parser->get().result_int()); }

const std::vector<httpserver::Header>& UpstreamAnswer::Headers() const { return impl_->headers; }

global::Expected<std::string_view> UpstreamAnswer::Read() {
  auto& s = *impl_;
  while (!s.parser->is_done()) {
    auto& body = s.parser->get().body();
    body.data = s.piece.data();
    body.size = s.piece.size();
    s.stream.expires_after(s.timeouts.read);
    auto ec = s.OnStream([&](auto& st) {
      return s.Await([&](auto h) { http::async_read_some(st, s.buffer, *s.parser, std::move(h)); });
    });
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return global::Error("read response body: " + Reason(ec));
    size_t n = s.piece.size() - body.size;
    if (n > 0) return std::string_view(s.piece.data(), n);
  }
  return std::string_view{};
}

global::Expected<std::string> UpstreamAnswer::ReadAll(size_t limit) {
  std::string out;
  for (;;) {
    auto piece = Read();
    if (!piece) return piece.error();
    if (piece->empty()) return out;
    if (out.size() + piece->size() > limit) return global::Error("http: response body too large");
    out.append(*piece);
  }
}

global::Expected<std::unique_ptr<UpstreamAnswer>> SendUpstream(const UpstreamRequest& request,
                                                               const UpstreamTimeouts& timeouts, std::stop_token stop) {
  auto impl = std::make_unique<UpstreamAnswer::Impl>(timeouts, std::move(stop));
  auto& s = *impl;
  // Beast reads at most the buffer's free room; a small buffer would cut the body into tiny pieces.
  s.buffer.reserve(s.piece.size());
  const std::string address = request.host + ":" + request.port;

  // The resolver has no expiry of its own; a timer closes it.
  tcp::resolver resolver(s.io);
  tcp::resolver::results_type endpoints;
  asio::steady_timer resolveTimer(s.io, timeouts.connect);
  bool resolveTimedOut = false;
  resolveTimer.async_wait([&](beast::error_code ec) {
    if (!ec) {
      resolveTimedOut = true;
      resolver.cancel();
    }
  });
  auto rec = s.Await([&](auto h) {
    resolver.async_resolve(request.host, request.port,
                           [&, h = std::move(h)](beast::error_code ec, tcp::resolver::results_type r) mutable {
                             resolveTimer.cancel();
                             endpoints = std::move(r);
                             h(ec);
                           });
  });
  if (resolveTimedOut) return global::Error("dial tcp: lookup " + request.host + ": i/o timeout");
  if (rec) return global::Error("dial tcp: lookup " + request.host + ": " + Reason(rec));

  s.stream.expires_after(timeouts.connect);
  if (auto ec = s.Await([&](auto h) { s.stream.async_connect(endpoints, std::move(h)); })) {
    return global::Error("dial tcp " + address + ": connect: " + Reason(ec));
  }
  beast::error_code ignored;
  s.stream.socket().set_option(tcp::no_delay(true), ignored);
  if (request.tls) {
    s.tls.emplace(s.stream, request.tls->context);
    beast::error_code addrEc;
    asio::ip::make_address(request.host, addrEc);
    if (addrEc) SSL_set_tlsext_host_name(s.tls->native_handle(), request.host.c_str());  // names only
    s.tls->set_verify_callback(asio::ssl::host_name_verification(request.host));
    s.stream.expires_after(timeouts.connect);
    if (auto ec = s.Await([&](auto h) { s.tls->async_handshake(asio::ssl::stream_base::client, std::move(h)); })) {
      return global::Error("tls handshake with " + address + ": " + Reason(ec));
    }
  }

  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  for (const auto& [k, v] : request.headers) req.insert(k, v);
  req.body() = request.body;
  req.keep_alive(false);  // one connection per request
  req.prepare_payload();
  s.stream.expires_after(timeouts.write);
  if (auto ec = s.OnStream([&](auto& st) { return s.Await([&](auto h) { http::async_write(st, req, std::move(h)); }); })) {
    return global::Error("write request: " + Reason(ec));
  }

  // Interim answers (1xx but a protocol switch) are skipped.
  for (;;) {
    s.parser.emplace();
    s.parser->header_limit(kHeaderLimit);
    s.parser->body_limit(boost::none);
    if (request.method == "HEAD") s.parser->skip(true);
    s.stream.expires_after(timeouts.read);
    auto ec = s.OnStream([&](auto& st) {
      return s.Await([&](auto h) { http::async_read_header(st, s.buffer, *s.parser, std::move(h)); });
    });
    if (ec == beast::error::timeout) return global::Error("timeout awaiting response headers");
    if (ec) return global::Error("read response: " + Reason(ec));
    unsigned status = s.parser->get().result_int();
    if (status >= 200 || status == 101) break;
  }
  for (const auto& f : s.parser->get()) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return std::make_unique<UpstreamAnswer>(std::move(impl));
}

}  // namespace tarvik::server
