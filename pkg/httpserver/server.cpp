#include "pkg/httpserver/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/httpserver/worker_pool.h"

namespace tarvik::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes of a following request read while a handler runs stay buffered up to this size; past it
// the connection is no longer watched for a close until the answer has been written.
constexpr size_t kWatchBufferLimit = 64 * 1024;
constexpr uint32_t kHeaderLimit = 64 * 1024;

std::string PeerAddress(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// One request between the connection and the worker that runs its handler chain.
struct Exchange {
  explicit Exchange(asio::any_io_executor ex, Request r) : timer(ex), context(std::move(r), stop.get_token()) {}
  asio::steady_timer timer;
  std::stop_source stop;
  Context context;
  bool done = false;      // touched only on the connection's strand
  bool watching = false;  // a read that watches for the client's close is pending
};

}  // namespace

struct Server::Impl {
  Impl(const Router& r, ServerOptions o)
      : router(r), opt(std::move(o)), pool(opt.max_workers, opt.worker_idle) {}

  const Router& router;
  ServerOptions opt;
  asio::io_context io;
  std::optional<asio::ssl::context> ssl;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::atomic<bool> running{false};
  WorkerPool pool;  // after io: its tasks post back to io, so it ends first

  void RunChain(Context& c) const {
    try {
      router.Serve(c);
    } catch (const std::exception& e) {
      spdlog::error("Panic recovered:\n{} {}\n{}", c.Method(), c.Path(), e.what());
      c.AnswerState() = Answer{};
      c.WriteStatus(500);
    } catch (...) {
      spdlog::error("Panic recovered:\n{} {}\nunknown exception", c.Method(), c.Path());
      c.AnswerState() = Answer{};
      c.WriteStatus(500);
    }
  }

  // Runs fn on the pool and waits, while the socket is read to notice a client that goes away.
  template <class Stream>
  awaitable<bool> RunWatched(Stream& stream, beast::flat_buffer& buffer, const std::shared_ptr<Exchange>& ex,
                             const std::function<void()>& fn) {
    auto strand = co_await asio::this_coro::executor;
    auto& lower = beast::get_lowest_layer(stream);
    ex->done = false;
    ex->timer.expires_at(asio::steady_timer::time_point::max());
    pool.Submit([ex, fn, strand, &lower] {
      fn();
      asio::post(strand, [ex, &lower] {
        ex->done = true;
        if (ex->watching) {
          beast::error_code ignored;
          lower.socket().cancel(ignored);
        }
        ex->timer.cancel();
      });
    });
    bool gone = ex->stop.stop_requested();
    while (!ex->done) {
      if (!gone && buffer.size() < kWatchBufferLimit) {
        lower.expires_never();
        ex->watching = true;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
        ex->watching = false;
        if (!ec) {
          buffer.commit(n);
        } else if (!(ec == asio::error::operation_aborted && ex->done)) {
          gone = true;
          ex->stop.request_stop();
        }
      } else {
        co_await ex->timer.async_wait(kTuple);
      }
    }
    co_return !gone;
  }

  template <class Stream>
  awaitable<bool> WriteStreamed(Stream& stream, const std::shared_ptr<Exchange>& ex,
                                http::response<http::empty_body>& head) {
    auto& lower = beast::get_lowest_layer(stream);
    head.chunked(true);
    http::response_serializer<http::empty_body> sr(head);
    lower.expires_after(opt.write_timeout);
    auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
    if (ec) co_return false;
    auto strand = co_await asio::this_coro::executor;

    // The writer runs on a worker; each chunk is written on the connection's strand while the
    // worker waits for it, so a slow client slows the writer instead of filling memory.
    struct Sink : BodySink {
      Stream& stream;
      asio::any_io_executor strand;
      std::shared_ptr<Exchange> ex;
      std::chrono::milliseconds timeout;
      Sink(Stream& s, asio::any_io_executor st, std::shared_ptr<Exchange> e, std::chrono::milliseconds t)
          : stream(s), strand(std::move(st)), ex(std::move(e)), timeout(t) {}
      bool Write(std::string_view chunk) override {
        if (chunk.empty()) return !ex->stop.stop_requested();
        if (ex->stop.stop_requested()) return false;
        // Shared with the write on the strand, which may outlive this call when the wait gives up.
        auto data = std::make_shared<std::string>(chunk);
        auto written = std::make_shared<std::promise<bool>>();
        auto fut = written->get_future();
        asio::post(strand, [&s = stream, t = timeout, data, written] {
          beast::get_lowest_layer(s).expires_after(t);
          asio::async_write(s, http::make_chunk(asio::buffer(*data)),
                            [data, written](beast::error_code ec, size_t) { written->set_value(!ec); });
        });
        // The write has its own time-out; the margin covers a server that stops meanwhile.
        bool ok = fut.wait_for(timeout + std::chrono::seconds(5)) == std::future_status::ready && fut.get();
        if (!ok) ex->stop.request_stop();
        return ok;
      }
    };
    auto writer = std::move(ex->context.AnswerState().stream);
    auto sink = std::make_shared<Sink>(stream, strand, ex, opt.write_timeout);
    // No watching read here: the chunk writes own the stream; a gone client fails a write.
    ex->done = false;
    ex->timer.expires_at(asio::steady_timer::time_point::max());
    pool.Submit([ex, sink, writer = std::move(writer), strand] {
      try {
        writer(*sink);
      } catch (const std::exception& e) {
        spdlog::error("streamed answer failed: {}", e.what());
        ex->stop.request_stop();
      }
      asio::post(strand, [ex] {
        ex->done = true;
        ex->timer.cancel();
      });
    });
    while (!ex->done) co_await ex->timer.async_wait(kTuple);
    if (ex->stop.stop_requested()) co_return false;
    lower.expires_after(opt.write_timeout);
    const auto last = http::make_chunk_last();
    auto [ec2, n2] = co_await asio::async_write(stream, last, kTuple);
    co_return !ec2;
  }

  template <class Stream>
  awaitable<void> Session(Stream stream, bool tls) {
    auto& lower = beast::get_lowest_layer(stream);
    beast::error_code ec;
    auto remote = lower.socket().remote_endpoint(ec);
    if (ec) co_return;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lower.expires_after(opt.header_timeout);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hec) co_return;
    }
    beast::flat_buffer buffer;
    while (running) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(opt.body_limit);
      lower.expires_after(opt.header_timeout);
      auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      beast::error_code bec = rec;
      if (!rec) {
        const auto& head = parser.get();
        if (auto limit = router.BodyLimit(std::string_view(head.method_string()), std::string_view(head.target()))) {
          // The parser compared a declared length with its limit while reading the header.
          parser.body_limit(*limit);
          auto declared = parser.content_length();
          if (declared && *declared > *limit) bec = http::error::body_limit;
        }
      }
      if (!bec) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          http::response<http::empty_body> cont{http::status::continue_, 11};
          lower.expires_after(opt.write_timeout);
          auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
          if (cec) break;
        }
        // The body gets the write time-out's bound rather than none, so a stalled upload ends.
        lower.expires_after(opt.write_timeout);
        auto [body_ec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
        bec = body_ec;
      }
      if (bec == http::error::body_limit) {
        http::response<http::string_body> res{http::status::payload_too_large, parser.get().version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "413 request entity too large";
        res.keep_alive(false);
        res.prepare_payload();
        lower.expires_after(opt.write_timeout);
        co_await http::async_write(stream, res, kTuple);
        break;
      }
      if (bec) break;

      auto beast_req = parser.release();
      Request r;
      r.method = std::string(beast_req.method_string());
      r.target = std::string(beast_req.target());
      for (const auto& f : beast_req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = std::move(beast_req.body());
      r.remote_ip = PeerAddress(remote);
      r.remote_port = remote.port();
      r.tls = tls;
      const bool keep_alive = beast_req.keep_alive();
      const unsigned version = beast_req.version();

      auto strand = co_await asio::this_coro::executor;
      auto ex = std::make_shared<Exchange>(strand, std::move(r));
      // Arguments of co_await are kept as named locals: temporaries with destructors there are
      // mishandled by some compilers.
      const std::function<void()> job = [this, ex] { RunChain(ex->context); };
      bool present = co_await RunWatched(stream, buffer, ex, job);
      if (!present) break;  // the client has gone: nothing is written

      Answer& a = ex->context.AnswerState();
      if (a.upgrade) {
        auto handler = std::move(a.upgrade);
        lower.expires_never();
        handler(std::make_unique<UpgradedStream>(std::move(stream), std::move(buffer), std::move(beast_req)));
        co_return;
      }
      if (!a.written) a.status = 200;
      if (a.stream) {
        http::response<http::empty_body> head{static_cast<http::status>(a.status), version};
        for (const auto& [k, v] : a.headers) head.insert(k, v);
        head.keep_alive(keep_alive);
        bool streamed = co_await WriteStreamed(stream, ex, head);
        if (!streamed) break;
      } else {
        http::response<http::string_body> res{static_cast<http::status>(a.status), version};
        for (const auto& [k, v] : a.headers) res.insert(k, v);
        res.body() = std::move(a.body);
        res.keep_alive(keep_alive);
        res.prepare_payload();
        lower.expires_after(opt.write_timeout);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        if (wec) break;
      }
      if (!keep_alive) break;
    }
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lower.expires_after(std::chrono::seconds(5));
      co_await stream.async_shutdown(kTuple);
    }
    lower.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  awaitable<void> Accept() {
    while (running) {
      auto strand = asio::make_strand(io);
      auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
      if (ec) {
        if (!acceptor.is_open() || !running) break;
        spdlog::warn("http: accept error: {}", ec.message());
        asio::steady_timer backoff(io, std::chrono::milliseconds(50));
        co_await backoff.async_wait(kTuple);
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto ex = socket.get_executor();
      if (ssl) {
        asio::co_spawn(ex, Session(TlsStream(std::move(socket), *ssl), true), asio::detached);
      } else {
        asio::co_spawn(ex, Session(PlainStream(std::move(socket)), false), asio::detached);
      }
    }
  }
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() { Stop(); }

global::Status Server::Listen() {
  auto& s = *impl_;
  if (s.opt.tls) {
    s.ssl.emplace(asio::ssl::context::tls_server);
    s.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    s.ssl->use_certificate_chain_file(s.opt.cert_file, ec);
    if (ec) return global::Error("open " + s.opt.cert_file + ": " + ec.message());
    s.ssl->use_private_key_file(s.opt.key_file, asio::ssl::context::pem, ec);
    if (ec) return global::Error("open " + s.opt.key_file + ": " + ec.message());
  }
  std::string_view addr = s.opt.address;
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return global::Error("listen tcp " + s.opt.address + ": missing port in address");
  std::string host(addr.substr(0, colon));
  std::string port(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  beast::error_code ec;
  tcp::resolver resolver(s.io);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) return global::Error("listen tcp " + s.opt.address + ": " + (ec ? ec.message() : "no address"));
  tcp::endpoint ep = results.begin()->endpoint();
  s.acceptor.open(ep.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(ep, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return global::Error("listen tcp " + s.opt.address + ": bind: " + ec.message());
  }
  s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return global::Error("listen tcp " + s.opt.address + ": listen: " + ec.message());
  return global::Status::Ok();
}

uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  auto& s = *impl_;
  if (s.running.exchange(true)) return;
  asio::co_spawn(s.io, s.Accept(), asio::detached);
  unsigned n = s.opt.io_threads;
  if (n == 0) n = std::thread::hardware_concurrency() > 8 ? 4 : 2;
  for (unsigned i = 0; i < n; ++i) s.threads.emplace_back([&s] { s.io.run(); });
}

void Server::Stop() {
  auto& s = *impl_;
  if (!s.running.exchange(false) && s.threads.empty()) return;
  asio::post(s.io, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  s.io.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
}

size_t Server::WorkerThreads() const { return impl_->pool.Threads(); }

}  // namespace tarvik::httpserver
