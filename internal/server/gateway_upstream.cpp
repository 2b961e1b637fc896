#include "internal/server/gateway_upstream.h"

#include <boost/asio.hpp>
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

  asio::io_context io{1};
  beast::tcp_stream stream{io};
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
    auto ec = s.Await([&](auto h) { http::async_read_some(s.stream, s.buffer, *s.parser, std::move(h)); });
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

  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  for (const auto& [k, v] : request.headers) req.insert(k, v);
  req.body() = request.body;
  req.keep_alive(false);  // one connection per request
  req.prepare_payload();
  s.stream.expires_after(timeouts.write);
  if (auto ec = s.Await([&](auto h) { http::async_write(s.stream, req, std::move(h)); })) {
    return global::Error("write request: " + Reason(ec));
  }

  // Interim answers (1xx but a protocol switch) are skipped.
  for (;;) {
    s.parser.emplace();
    s.parser->header_limit(kHeaderLimit);
    s.parser->body_limit(boost::none);
    if (request.method == "HEAD") s.parser->skip(true);
    s.stream.expires_after(timeouts.read);
    auto ec = s.Await([&](auto h) { http::async_read_header(s.stream, s.buffer, *s.parser, std::move(h)); });
    if (ec == beast::error::timeout) return global::Error("timeout awaiting response headers");
    if (ec) return global::Error("read response: " + Reason(ec));
    unsigned status = s.parser->get().result_int();
    if (status >= 200 || status == 101) break;
  }
  for (const auto& f : s.parser->get()) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return std::make_unique<UpstreamAnswer>(std::move(impl));
}

}  // namespace tarvik::server
