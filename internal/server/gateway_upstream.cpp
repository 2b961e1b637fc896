/*
 * Carries one HTTP exchange over its own connection, either in one go with SendUpstream or step by
 * step with UpstreamExchange. Both start with ConnectUpstream and SetHead and end in
 * ReadAnswerHead, which passes the Impl on to an UpstreamAnswer. That Impl keeps connection, read
 * buffer and parser together, so the body can be pulled later from where the head stopped. An
 * exchange runs Open, then Write as often as needed, then Finish once.
 */
#include "internal/server/gateway_upstream.h"

#include <boost/beast/http.hpp>

#include <array>
#include <optional>

#include "pkg/netclient/blocking_stream.h"

namespace tarvik::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using netclient::Reason;

constexpr uint32_t kHeaderLimit = 64 * 1024;

}  // namespace

// buffer may hold body bytes that arrived with the head, so it has to live as long as the parser.
// timeouts is a copy, because the body is read after the sending call has returned.
struct UpstreamAnswer::Impl {
  explicit Impl(const UpstreamTimeouts& t, std::stop_token stop) : conn(std::move(stop)), timeouts(t) {}

  netclient::BlockingStream conn;
  beast::flat_buffer buffer;
  // Optional so that it can be built anew after an interim answer; a parser reads one message
  // only.
  std::optional<http::response_parser<http::buffer_body>> parser;
  std::vector<httpserver::Header> headers;
  std::array<char, 64 * 1024> piece{};
  UpstreamTimeouts timeouts;
};

UpstreamAnswer::UpstreamAnswer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpstreamAnswer::~UpstreamAnswer() = default;

int UpstreamAnswer::Status() const { return static_cast<int>(impl_->parser->get().result_int()); }

const std::vector<httpserver::Header>& UpstreamAnswer::Headers() const { return impl_->headers; }

global::Expected<std::string_view> UpstreamAnswer::Read() {
  auto& s = *impl_;
  // A read may consume only framing, such as a chunk's size line, and yield no body bytes. The
  // loop then reads on, because an empty piece would tell the caller that the body is over.
  while (!s.parser->is_done()) {
    auto& body = s.parser->get().body();
    body.data = s.piece.data();
    body.size = s.piece.size();
    s.conn.stream.expires_after(s.timeouts.read);
    auto ec = s.conn.OnStream([&](auto& st) {
      return s.conn.Await([&](auto h) { http::async_read_some(st, s.buffer, *s.parser, std::move(h)); });
    });
    // need_buffer only says that piece is full, which is a normal result.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return global::Error("read response body: " + Reason(ec));
    // Beast leaves the unused room in body.size: 65536 offered and 65000 left means 536 bytes
    // read.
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
    // Tested before appending, so out never grows past limit; a body of exactly limit bytes
    // passes.
    if (out.size() + piece->size() > limit) return global::Error("http: response body too large");
    out.append(*piece);
  }
}

namespace {

global::Status ConnectUpstream(UpstreamAnswer::Impl& s, const UpstreamRequest& request, const UpstreamTimeouts& timeouts) {
  // Beast reads at most the buffer's free room; a small buffer would cut the body into tiny pieces.
  s.buffer.reserve(s.piece.size());
  if (auto st = s.conn.Dial(request.host, request.port, timeouts.connect); !st) return st.error();
  if (request.tls) {
    if (auto st = s.conn.Handshake(*request.tls, request.host, request.port, timeouts.connect); !st) return st.error();
  }
  return global::Status::Ok();
}

template <class Message>
void SetHead(Message& req, const UpstreamRequest& request) {
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  // insert keeps repeated names as separate fields. No Host is added here, so request.headers must
  // bring one.
  for (const auto& [k, v] : request.headers) req.insert(k, v);
  req.keep_alive(false);  // one connection per request
}

// Interim answers (1xx but a protocol switch) are skipped.
global::Expected<std::unique_ptr<UpstreamAnswer>> ReadAnswerHead(std::unique_ptr<UpstreamAnswer::Impl> impl,
                                                                 std::string_view method) {
  auto& s = *impl;
  for (;;) {
    // A new parser for each round, but the same buffer: it may already hold the start of the next
    // head.
    s.parser.emplace();
    s.parser->header_limit(kHeaderLimit);
    s.parser->body_limit(boost::none);
    // The answer to HEAD may state a Content-Length without sending a body; skip stops Read from
    // waiting for one.
    if (method == "HEAD") s.parser->skip(true);
    s.conn.stream.expires_after(s.timeouts.read);
    auto ec = s.conn.OnStream([&](auto& st) {
      return s.conn.Await([&](auto h) { http::async_read_header(st, s.buffer, *s.parser, std::move(h)); });
    });
    if (ec == beast::error::timeout) return global::Error("timeout awaiting response headers");
    if (ec) return global::Error("read response: " + Reason(ec));
    unsigned status = s.parser->get().result_int();
    // No further HTTP head follows a 101, so waiting for one would run into the time-out.
    if (status >= 200 || status == 101) break;
  }
  for (const auto& f : s.parser->get()) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return std::make_unique<UpstreamAnswer>(std::move(impl));
}

}  // namespace

global::Expected<std::unique_ptr<UpstreamAnswer>> SendUpstream(const UpstreamRequest& request,
                                                               const UpstreamTimeouts& timeouts, std::stop_token stop) {
  auto impl = std::make_unique<UpstreamAnswer::Impl>(timeouts, std::move(stop));
  auto& s = *impl;
  if (auto st = ConnectUpstream(s, request, timeouts); !st) return st.error();

  http::request<http::string_body> req;
  SetHead(req, request);
  req.body() = request.body;
  // Runs after SetHead, so the framing worked out from body replaces framing headers copied from
  // the request.
  req.prepare_payload();
  s.conn.stream.expires_after(timeouts.write);
  if (auto ec = s.conn.OnStream(
          [&](auto& st) { return s.conn.Await([&](auto h) { http::async_write(st, req, std::move(h)); }); })) {
    return global::Error("write request: " + Reason(ec));
  }
  return ReadAnswerHead(std::move(impl), request.method);
}

UpstreamExchange::~UpstreamExchange() = default;

global::Expected<std::unique_ptr<UpstreamExchange>> UpstreamExchange::Open(const UpstreamRequest& request, int64_t length,
                                                                           const UpstreamTimeouts& timeouts,
                                                                           std::stop_token stop) {
  std::unique_ptr<UpstreamExchange> ex(new UpstreamExchange());
  ex->impl_ = std::make_unique<UpstreamAnswer::Impl>(timeouts, std::move(stop));
  ex->method_ = request.method;
  auto& s = *ex->impl_;
  if (auto st = ConnectUpstream(s, request, timeouts); !st) return st.error();
  http::request<http::empty_body> req;
  SetHead(req, request);
  if (length >= 0) {
    req.content_length(static_cast<uint64_t>(length));
  } else {
    req.chunked(true);
    ex->chunked_ = true;
  }
  // Only the head is written through sr; Write and Finish send the body straight to the stream.
  http::request_serializer<http::empty_body> sr(req);
  s.conn.stream.expires_after(timeouts.write);
  if (auto ec = s.conn.OnStream(
          [&](auto& st) { return s.conn.Await([&](auto h) { http::async_write_header(st, sr, std::move(h)); }); })) {
    return global::Error("write request: " + Reason(ec));
  }
  return ex;
}

global::Status UpstreamExchange::Write(std::string_view piece) {
  // A chunk of size zero would end a chunked body early.
  if (piece.empty()) return global::Status::Ok();
  auto& s = *impl_;
  s.conn.stream.expires_after(s.timeouts.write);
  const auto data = asio::buffer(piece.data(), piece.size());
  auto ec = s.conn.OnStream([&](auto& st) {
    return s.conn.Await([&](auto h) {
      // When chunked, "hello" goes out as 5, CRLF, hello, CRLF. Under a declared length the pieces
      // go out bare, and the caller must make them add up to it.
      if (chunked_)
        asio::async_write(st, http::make_chunk(data), std::move(h));
      else
        asio::async_write(st, data, std::move(h));
    });
  });
  if (ec) return global::Error("write request: " + Reason(ec));
  return global::Status::Ok();
}

global::Expected<std::unique_ptr<UpstreamAnswer>> UpstreamExchange::Finish() {
  auto& s = *impl_;
  // A body with a declared length ends by its count, so only a chunked one needs a closing mark.
  if (chunked_) {
    s.conn.stream.expires_after(s.timeouts.write);
    auto ec = s.conn.OnStream([&](auto& st) {
      return s.conn.Await([&](auto h) { asio::async_write(st, http::make_chunk_last(), std::move(h)); });
    });
    if (ec) return global::Error("write request: " + Reason(ec));
  }
  // impl_ is empty from here on, so neither Write nor Finish may be called again.
  return ReadAnswerHead(std::move(impl_), method_);
}

}  // namespace tarvik::server
