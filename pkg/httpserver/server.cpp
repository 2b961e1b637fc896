#include "pkg/httpserver/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <optional>
#include <stop_token>

#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/fiber/workers.h"
#include "pkg/httpserver/request_head.h"
#include "pkg/httpserver/upgraded_stream.h"

namespace tarvik::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes of a following request read while a handler waits stay buffered up to this size; past it
// the connection is no longer watched for a close until the answer has been written.
constexpr size_t kWatchBufferLimit = 64 * 1024;
// Room for a body's bytes in the connection's buffer: Beast reads at most the free room, so the
// small room a head leaves would cut a body into reads of a few hundred bytes.
constexpr size_t kBodyReadRoom = 64 * 1024;
// Request line and headers together; a larger head is answered 431.
constexpr uint32_t kHeaderLimit = 64 * 1024;

std::string PeerAddress(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// A request head the parser refused for what it says (not for a connection that ended or went
// silent) gets an answer before the connection closes: 431 for an oversize head, else 400.
std::optional<http::status> RefusalOf(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return http::status::request_header_fields_too_large;
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
    return std::nullopt;
  return http::status::bad_request;
}

// The body goes into the buffers the chain's reads give, never into one of the parser's own.
using BodyParser = http::request_parser<http::buffer_body>;

// Statuses whose answers have no body and therefore no Content-Length.
bool Bodiless(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

struct Server::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), opt(std::move(o)), workers(opt.threads) {}

  const Router& router;
  ServerOptions opt;
  fiber::Workers workers;
  std::optional<asio::ssl::context> ssl;
  std::optional<tcp::acceptor> acceptor;  // on worker 0
  std::atomic<bool> running{false};
  std::atomic<size_t> active{0};

  void RunChain(Context& c) const {
    try {
      router.Serve(c);
    } catch (const std::exception& e) {
      spdlog::error("Panic recovered:\n{} {}\n{}", c.Method(), c.Path(), e.what());
      c.AnswerState() = Answer{};
      c.WriteStatus(500);
    } catch (...) {
      // Suspended coroutines are never destroyed, so no stack-unwinding exception of the
      // coroutine library can pass through here.
      spdlog::error("Panic recovered:\n{} {}\nunknown exception", c.Method(), c.Path());
      c.AnswerState() = Answer{};
      c.WriteStatus(500);
    }
  }

  // The body of the request on the connection, read by the connection's coroutine when the
  // chain asks for it: the chain's coroutine states what it wants and parks, the connection's
  // coroutine reads and wakes it. So only the connection's coroutine ever touches the stream.
  struct TransportBody final : BodySource {
    TransportBody(asio::steady_timer& w, tcp::socket& s) : wake(w), socket(s) {}
    global::Expected<size_t> ReadSome(std::string& out, size_t max) override {
      if (failure) return global::Error("request body: " + failure.message());
      if (finished || max == 0) return size_t{0};
      into = &out;
      want = max;
      if (watching) {
        beast::error_code ignored;
        socket.cancel(ignored);
      }
      wake.cancel();
      delivered.Park();
      if (failure) return global::Error("request body: " + failure.message());
      return got;
    }
    asio::steady_timer& wake;
    tcp::socket& socket;
    fiber::Parker delivered;
    std::string* into = nullptr;
    size_t want = 0;  // above 0: the chain waits for that many bytes at most
    size_t got = 0;
    bool finished = false;  // the whole body has been read
    bool started = false;   // a byte of it was asked for (the interim answer was sent if due)
    bool watching = false;
    beast::error_code failure;
    std::chrono::steady_clock::duration reading{};  // time spent waiting for the client's bytes
  };

  // The handler chain of one request, run on a coroutine of the connection's worker.
  struct HandlerRun final : fiber::Task {
    HandlerRun(const Impl& i, Context& c, asio::steady_timer& w, tcp::socket& s) : impl(i), ctx(c), wake(w), socket(s) {}
    void Run() override { impl.RunChain(ctx); }
    void Finished() override {
      done = true;
      if (watching) {
        beast::error_code ignored;
        socket.cancel(ignored);
      }
      wake.cancel();
    }
    const Impl& impl;
    Context& ctx;
    asio::steady_timer& wake;
    tcp::socket& socket;
    bool done = false;
    bool watching = false;
  };

  // Reads what the chain asked for of the body: the interim answer first when the client waits
  // for one, then at least a byte (or the body's end). The body's time is counted only while the
  // client is waited for, so a handler's own work between reads does not eat it.
  template <class Stream>
  awaitable<void> ServeBodyRead(Stream& stream, beast::flat_buffer& buffer, BodyParser& parser, TransportBody& body,
                                uint64_t expected, std::stop_source& gone) {
    auto& lower = beast::get_lowest_layer(stream);
    std::string& out = *body.into;
    const size_t want = body.want;
    body.want = 0;
    body.got = 0;
    if (!body.started) {
      body.started = true;
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        lower.expires_after(opt.write_timeout);
        auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
        if (cec) body.failure = cec;
      }
    }
    if (buffer.capacity() - buffer.size() < kBodyReadRoom) buffer.reserve(buffer.size() + kBodyReadRoom);
    while (!body.failure && body.got == 0 && !parser.is_done()) {
      const auto budget = std::chrono::duration_cast<std::chrono::steady_clock::duration>(BodyTime(expected));
      if (body.reading >= budget) {
        body.failure = beast::error::timeout;
        break;
      }
      const size_t old = out.size();
      out.resize(old + want);
      parser.get().body().data = out.data() + old;
      parser.get().body().size = want;
      lower.expires_after(budget - body.reading);
      const auto began = std::chrono::steady_clock::now();
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kTuple);
      body.reading += std::chrono::steady_clock::now() - began;
      const size_t filled = want - parser.get().body().size;
      out.resize(old + filled);
      body.got += filled;
      if (ec && ec != http::error::need_buffer) body.failure = ec;
    }
    if (parser.is_done()) body.finished = true;
    if (body.failure && body.failure != http::error::body_limit) gone.request_stop();
    body.delivered.Unpark();
  }

  // Runs the chain; a chain that ends without waiting is done at once. One that waits is watched:
  // the connection is read meanwhile, so a client that goes away cancels the request. False when
  // the client has gone (nothing is to be written then).
  // While the body is unread the connection is not watched: its bytes are the body's, taken only
  // when the chain asks for them.
  template <class Stream>
  awaitable<bool> Handle(Stream& stream, beast::flat_buffer& buffer, BodyParser& parser, TransportBody& body,
                         uint64_t expected, Context& ctx, std::stop_source& gone, asio::steady_timer& wake) {
    auto& lower = beast::get_lowest_layer(stream);
    HandlerRun run(*this, ctx, wake, lower.socket());
    if (fiber::Start(run)) co_return !gone.stop_requested();
    active.fetch_add(1, std::memory_order_relaxed);
    bool left = gone.stop_requested();
    while (!run.done) {
      if (body.want) {
        co_await ServeBodyRead(stream, buffer, parser, body, expected, gone);
        if (body.failure && body.failure != http::error::body_limit) left = true;
      } else if (!left && parser.is_done() && buffer.size() < kWatchBufferLimit) {
        lower.expires_never();
        run.watching = body.watching = true;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
        run.watching = body.watching = false;
        if (!ec) {
          buffer.commit(n);
        } else if (!(ec == asio::error::operation_aborted && (run.done || body.want))) {
          left = true;
          gone.request_stop();
        }
      } else {
        if (body.want) continue;
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(kTuple);
      }
    }
    active.fetch_sub(1, std::memory_order_relaxed);
    co_return !left;
  }

  // Writes the chunks of a streamed answer from the writer's coroutine: each chunk is written
  // while the writer waits for it, so a slow client slows the writer instead of filling memory.
  // With a declared length (sized) the bytes go out as they are, never beyond that length.
  template <class Stream>
  struct ChunkSink final : BodySink {
    ChunkSink(Stream& s, std::chrono::milliseconds t, std::stop_source& g, int64_t length)
        : stream(s), timeout(t), gone(g), sized(length >= 0), left(length) {}
    bool Write(std::string_view chunk) override {
      if (failed || gone.stop_requested()) return false;
      if (chunk.empty()) return true;
      if (sized && static_cast<uint64_t>(left) < chunk.size()) {
        spdlog::error("streamed answer: more bytes than its declared length");
        failed = true;
        return false;
      }
      beast::get_lowest_layer(stream).expires_after(timeout);
      fiber::Parker written;
      beast::error_code result;
      auto done = [&](beast::error_code ec, size_t) {
        result = ec;
        written.Unpark();
      };
      if (sized) {
        left -= static_cast<int64_t>(chunk.size());
        asio::async_write(stream, asio::buffer(chunk.data(), chunk.size()), done);
      } else {
        asio::async_write(stream, http::make_chunk(asio::buffer(chunk.data(), chunk.size())), done);
      }
      written.Park();
      if (result) {
        failed = true;
        gone.request_stop();
      }
      return !failed;
    }
    Stream& stream;
    std::chrono::milliseconds timeout;
    std::stop_source& gone;
    bool sized;
    int64_t left;
    bool failed = false;
  };

  template <class Stream>
  struct StreamRun final : fiber::Task {
    StreamRun(BodyWriter w, ChunkSink<Stream>& s, asio::steady_timer& t) : writer(std::move(w)), sink(s), wake(t) {}
    void Run() override {
      try {
        writer(sink);
      } catch (const std::exception& e) {
        spdlog::error("streamed answer failed: {}", e.what());
        sink.failed = true;
      }
    }
    void Finished() override {
      done = true;
      wake.cancel();
    }
    BodyWriter writer;
    ChunkSink<Stream>& sink;
    asio::steady_timer& wake;
    bool done = false;
  };

  template <class Stream>
  awaitable<bool> WriteStreamed(Stream& stream, Answer& a, http::response<http::empty_body>& head, std::stop_source& gone,
                                asio::steady_timer& wake) {
    auto& lower = beast::get_lowest_layer(stream);
    const int64_t length = a.stream_length;
    if (length >= 0)
      head.content_length(static_cast<uint64_t>(length));
    else
      head.chunked(true);
    http::response_serializer<http::empty_body> sr(head);
    lower.expires_after(opt.write_timeout);
    auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
    if (ec) co_return false;
    ChunkSink<Stream> sink(stream, opt.write_timeout, gone, length);
    StreamRun<Stream> run(std::move(a.stream), sink, wake);
    // No watching read here: the chunk writes own the stream; a gone client fails a write.
    if (!fiber::Start(run)) {
      while (!run.done) {
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(kTuple);
      }
    }
    if (sink.failed) co_return false;
    if (length >= 0) co_return sink.left == 0;  // short of its length: the connection must close
    lower.expires_after(opt.write_timeout);
    const auto last = http::make_chunk_last();
    auto [ec2, n2] = co_await asio::async_write(stream, last, kTuple);
    co_return !ec2;
  }

  template <class Stream>
  awaitable<void> Refuse(Stream& stream, http::status status, unsigned version, std::string_view text) {
    http::response<http::string_body> res{status, version ? version : 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    res.keep_alive(false);
    res.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(opt.write_timeout);
    co_await http::async_write(stream, res, kTuple);
  }

  // After a refusal with the client still sending: close the sending side and read what comes for
  // a moment, so the client sees the answer instead of a reset of the unread bytes.
  template <class Stream>
  awaitable<void> LingeringClose(Stream& stream) {
    auto& lower = beast::get_lowest_layer(stream);
    beast::error_code ignored;
    lower.socket().shutdown(tcp::socket::shutdown_send, ignored);
    lower.expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> sink;
    for (size_t drained = 0; drained < 1024 * 1024;) {
      auto [ec, n] = co_await lower.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
      drained += n;
    }
  }

  // The time a body of that many bytes may take to arrive.
  std::chrono::milliseconds BodyTime(uint64_t bytes) const {
    const uint64_t rate = opt.min_body_rate ? opt.min_body_rate : 1;
    auto t = opt.body_timeout + std::chrono::milliseconds(bytes * 1000 / rate);
    return std::min(t, opt.write_timeout);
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
    const std::string remote_ip = PeerAddress(remote);
    beast::flat_buffer buffer;
    // One for the connection: a client that goes away ends the connection with its request.
    std::stop_source gone;
    asio::steady_timer wake(stream.get_executor());
    while (running) {
      BodyParser parser;
      parser.header_limit(kHeaderLimit);
      // The route's limit is applied once the head says which route it is.
      parser.body_limit(boost::none);
      lower.expires_after(opt.header_timeout);
      auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
      if (rec) {
        if (auto status = RefusalOf(rec))
          co_await Refuse(stream, *status, 11, *status == http::status::bad_request ? "400 bad request" : "431 request header fields too large");
        break;
      }
      if (!SoundRequestHead(parser.get())) {
        co_await Refuse(stream, http::status::bad_request, parser.get().version(), "400 bad request");
        co_await LingeringClose(stream);
        break;
      }
      uint64_t expected = 0;  // the body's declared length, else the route's limit
      if (!parser.is_done()) {
        const auto& head = parser.get();
        uint64_t limit = opt.body_limit;
        if (auto route = router.BodyLimit(std::string_view(head.method_string()), std::string_view(head.target()))) limit = *route;
        parser.body_limit(limit);
        auto declared = parser.content_length();
        if (declared && *declared > limit) {
          // Refused before a byte of it is read.
          co_await Refuse(stream, http::status::payload_too_large, head.version(), "413 request entity too large");
          co_await LingeringClose(stream);
          break;
        }
        expected = declared ? *declared : limit;
      }

      const auto& beast_req = parser.get();
      Request r;
      r.method = std::string(beast_req.method_string());
      r.target = std::string(beast_req.target());
      r.headers.reserve(std::distance(beast_req.begin(), beast_req.end()));
      for (const auto& f : beast_req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.remote_ip = remote_ip;
      r.remote_port = remote.port();
      r.tls = tls;
      bool keep_alive = beast_req.keep_alive();
      const unsigned version = beast_req.version();
      const bool head_request = beast_req.method() == http::verb::head;

      // The chain starts on the head alone: its head checks run before the body is read, and the
      // body is read when a handler needs it.
      Context ctx(std::move(r), gone.get_token());
      TransportBody body(wake, lower.socket());
      if (parser.is_done()) body.finished = true;
      else ctx.SetBodySource(&body);
      bool present = co_await Handle(stream, buffer, parser, body, expected, ctx, gone, wake);
      if (body.failure) {
        // The body could not be read: its own refusal, whatever the chain answered.
        if (body.failure == http::error::body_limit) {
          co_await Refuse(stream, http::status::payload_too_large, version, "413 request entity too large");
          co_await LingeringClose(stream);
        } else if (auto status = RefusalOf(body.failure); status && body.failure != http::error::header_limit) {
          co_await Refuse(stream, *status, version, "400 bad request");
        }
        break;
      }
      // A body the chain never took (a refusal of a head check, a route that wants none) stays
      // unread: the answer closes the connection.
      const bool unread = !parser.is_done();
      if (unread) keep_alive = false;
      if (!present) break;  // the client has gone: nothing is written

      Answer& a = ctx.AnswerState();
      if (a.upgrade && !unread) {
        auto handler = std::move(a.upgrade);
        lower.expires_never();
        http::request<http::string_body> handshake(std::move(parser.release().base()));
        handler(std::make_unique<UpgradedStream>(std::move(stream), std::move(buffer), std::move(handshake)));
        co_return;
      }
      if (a.upgrade) {  // a handshake that came with a body is not taken over
        a = Answer{};
        a.status = 400;
      } else if (!a.written) {
        a.status = 200;
      }
      if (head_request) {
        // The head a GET would get: its Content-Length (the declared one, or the body's), no body.
        http::response<http::empty_body> head{static_cast<http::status>(a.status), version};
        for (const auto& [k, v] : a.headers) head.insert(k, v);
        head.keep_alive(keep_alive);
        if (Bodiless(a.status)) {
          head.erase(http::field::content_length);
        } else if (a.stream) {
          if (a.stream_length >= 0) head.content_length(static_cast<uint64_t>(a.stream_length));
          else head.chunked(true);
        } else if (head.find(http::field::content_length) == head.end()) {
          head.content_length(a.body.size());
        }
        http::response_serializer<http::empty_body> sr(head);
        lower.expires_after(opt.write_timeout);
        auto [hec, hn] = co_await http::async_write_header(stream, sr, kTuple);
        if (hec) break;
      } else if (a.stream) {
        http::response<http::empty_body> head{static_cast<http::status>(a.status), version};
        for (const auto& [k, v] : a.headers) head.insert(k, v);
        head.keep_alive(keep_alive);
        bool streamed = co_await WriteStreamed(stream, a, head, gone, wake);
        if (!streamed) break;
      } else {
        http::response<http::string_body> res{static_cast<http::status>(a.status), version};
        for (const auto& [k, v] : a.headers) res.insert(k, v);
        res.keep_alive(keep_alive);
        if (Bodiless(a.status)) {
          res.erase(http::field::content_length);
        } else {
          res.body() = std::move(a.body);
          res.prepare_payload();
        }
        lower.expires_after(opt.write_timeout);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        if (wec) break;
      }
      if (unread) {
        co_await LingeringClose(stream);
        break;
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
      // Connections go to the workers in turn; each is served by its worker alone.
      auto& io = workers.Next();
      auto [ec, socket] = co_await acceptor->async_accept(io, kTuple);
      if (ec) {
        if (!acceptor->is_open() || !running) break;
        spdlog::warn("http: accept error: {}", ec.message());
        asio::steady_timer backoff(acceptor->get_executor(), std::chrono::milliseconds(50));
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
  auto& io = s.workers.At(0);
  beast::error_code ec;
  tcp::resolver resolver(io);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) return global::Error("listen tcp " + s.opt.address + ": " + (ec ? ec.message() : "no address"));
  tcp::endpoint ep = results.begin()->endpoint();
  s.acceptor.emplace(io);
  s.acceptor->open(ep.protocol(), ec);
  if (!ec) s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(ep, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor->close(ignored);
    return global::Error("listen tcp " + s.opt.address + ": bind: " + ec.message());
  }
  s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return global::Error("listen tcp " + s.opt.address + ": listen: " + ec.message());
  return global::Status::Ok();
}

uint16_t Server::Port() const {
  if (!impl_->acceptor) return 0;
  beast::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  auto& s = *impl_;
  if (!s.acceptor || s.running.exchange(true)) return;
  asio::co_spawn(s.workers.At(0), s.Accept(), asio::detached);
  s.workers.Start();
}

void Server::Stop() {
  auto& s = *impl_;
  if (!s.running.exchange(false) && !s.acceptor) return;
  if (s.acceptor) {
    asio::post(s.workers.At(0), [&s] {
      beast::error_code ignored;
      if (s.acceptor) s.acceptor->close(ignored);
    });
  }
  s.workers.Stop();
  s.acceptor.reset();
}

unsigned Server::WorkerThreads() const { return impl_->workers.Count(); }
size_t Server::ActiveRequests() const { return impl_->active.load(std::memory_order_relaxed); }

}  // namespace tarvik::httpserver
