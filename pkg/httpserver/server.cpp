/*
 * Listen binds the address, Start queues the accept loop on worker 0, and Accept hands every new
 * socket to the next worker, where a Session coroutine owns it until it closes or is upgraded.
 * Session loops over requests: it reads and checks the head, asks the router for the body limit,
 * reads the body, runs the chain through Handle and writes the Answer left in the Context. The
 * handler and a streamed answer's writer run as fiber tasks that the session waits for, so their
 * references into its frame stay valid. One stop source per connection tells both that the client
 * has gone.
 */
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
// Makes every co_await return its error code as a value instead of throwing, which is why the
// awaits below unpack a tuple and test ec.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes of a following request read while a handler waits stay buffered up to this size; past it
// the connection is no longer watched for a close until the answer has been written.
constexpr size_t kWatchBufferLimit = 64 * 1024;
// Request line and headers together; a larger head is answered 431.
constexpr uint32_t kHeaderLimit = 64 * 1024;

// An IPv4 client on an IPv6 socket shows up as a v4-mapped address; it is turned back into dotted
// IPv4 text so handlers see one form per client.
std::string PeerAddress(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// A request head the parser refused for what it says (not for a connection that ended or went
// silent) gets an answer before the connection closes: 431 for an oversize head, else 400.
std::optional<http::status> RefusalOf(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return http::status::request_header_fields_too_large;
  // bad_method serves only to fetch Beast's HTTP error category. Socket errors, time-outs and TLS
  // errors belong to other categories and get no answer.
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  // These share the HTTP category but mean that the connection ended, so they must be sorted out
  // before the general 400 below.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == http::error::short_read)
    return std::nullopt;
  return http::status::bad_request;
}

// Statuses whose answers have no body and therefore no Content-Length.
bool Bodiless(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

// State shared by all sessions. The router is held by reference and must outlive the server;
// running and active are atomic because several workers and outside callers touch them.
struct Server::Impl {
  // workers reads opt.threads after o was moved into opt, which works because opt is declared
  // before workers. Keep that field order.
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
      // Drops whatever the chain had put into the answer before it threw, so a half-built reply is
      // not mixed with the 500.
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

  // The handler chain of one request, run on a coroutine of the connection's worker.
  struct HandlerRun final : fiber::Task {
    // Holds references into the frames of Handle and Session, so Handle may not return before done
    // is set.
    HandlerRun(const Impl& i, Context& c, asio::steady_timer& w, tcp::socket& s) : impl(i), ctx(c), wake(w), socket(s) {}
    void Run() override { impl.RunChain(ctx); }
    void Finished() override {
      // done must be set before the cancels: the read they abort resumes in Handle, which tells
      // its own cancel from a lost client by this flag.
      done = true;
      if (watching) {
        beast::error_code ignored;
        socket.cancel(ignored);
      }
      // Wakes Handle when it waits on the timer instead of on a read.
      wake.cancel();
    }
    const Impl& impl;
    Context& ctx;
    asio::steady_timer& wake;
    tcp::socket& socket;
    bool done = false;
    // True only while Handle's read is pending, so Finished cancels socket operations just in that
    // case.
    bool watching = false;
  };

  // Runs the chain; a chain that ends without waiting is done at once. One that waits is watched:
  // the connection is read meanwhile, so a client that goes away cancels the request. False when
  // the client has gone (nothing is to be written then).
  template <class Stream>
  awaitable<bool> Handle(Stream& stream, beast::flat_buffer& buffer, Context& ctx, std::stop_source& gone,
                         asio::steady_timer& wake) {
    auto& lower = beast::get_lowest_layer(stream);
    HandlerRun run(*this, ctx, wake, lower.socket());
    // True means the chain ended inside Start, so no read was begun and nothing needs cancelling.
    if (fiber::Start(run)) co_return !gone.stop_requested();
    // Counted from here on, so only chains that suspended touch the counter.
    active.fetch_add(1, std::memory_order_relaxed);
    bool left = gone.stop_requested();
    while (!run.done) {
      // The size is tested before a read of up to 4096 bytes, so the buffer can pass the limit by
      // a little: at 65,535 buffered bytes one more read may bring it to 69,631.
      if (!left && buffer.size() < kWatchBufferLimit) {
        // The deadline left from reading the request would otherwise abort this read and make a
        // slow handler look like a lost client.
        lower.expires_never();
        run.watching = true;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
        run.watching = false;
        if (!ec) {
          // The bytes belong to the next request. They stay in the connection's buffer, where the
          // next header read finds them.
          buffer.commit(n);
        } else if (!(ec == asio::error::operation_aborted && run.done)) {
          left = true;
          // This only asks the handler to stop. The loop still waits for it, now on the timer,
          // because it goes on using ctx.
          gone.request_stop();
        }
      } else {
        // A deadline that never comes turns the timer into a plain wake-up signal, fired by the
        // cancel in Finished.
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
    // A negative length means chunked coding; zero is a real declared length that allows no bytes.
    ChunkSink(Stream& s, std::chrono::milliseconds t, std::stop_source& g, int64_t length)
        : stream(s), timeout(t), gone(g), sized(length >= 0), left(length) {}
    bool Write(std::string_view chunk) override {
      // False tells the writer to give up; once failed is set, every later Write returns false
      // too.
      if (failed || gone.stop_requested()) return false;
      // A chunk of size zero marks the end of a chunked body, so sending an empty one would cut
      // the answer short.
      if (chunk.empty()) return true;
      // With 10 bytes left, a chunk of 12 is refused whole rather than trimmed, and the failure
      // closes the connection.
      if (sized && static_cast<uint64_t>(left) < chunk.size()) {
        spdlog::error("streamed answer: more bytes than its declared length");
        failed = true;
        return false;
      }
      // The deadline starts again with each chunk, so the time-out bounds one chunk and not the
      // whole stream.
      beast::get_lowest_layer(stream).expires_after(timeout);
      fiber::Parker written;
      beast::error_code result;
      // Captures locals by reference, which holds because Park keeps this coroutine's stack in
      // place until the write has completed. The same keeps the caller's chunk alive.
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
        // Also stops handler work that watches the request's token, not just this writer.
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

  // Runs the body writer on a coroutine of its own, since Write parks its caller while the session
  // coroutine waits on the timer.
  template <class Stream>
  struct StreamRun final : fiber::Task {
    StreamRun(BodyWriter w, ChunkSink<Stream>& s, asio::steady_timer& t) : writer(std::move(w)), sink(s), wake(t) {}
    void Run() override {
      try {
        writer(sink);
      } catch (const std::exception& e) {
        spdlog::error("streamed answer failed: {}", e.what());
        // The head has already been sent, so no 500 can follow. Marking the sink failed makes the
        // session close the connection, which shows the client that the body is incomplete.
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

  // Sends the head, then lets the writer produce the body. False means the connection cannot carry
  // another request and must be closed.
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
    // With 100 bytes declared and 60 written, left is 40; a further response would be read as the
    // missing 40 bytes.
    if (length >= 0) co_return sink.left == 0;  // short of its length: the connection must close
    lower.expires_after(opt.write_timeout);
    // The zero-size chunk that ends a chunked body; without it the client would go on waiting.
    const auto last = http::make_chunk_last();
    auto [ec2, n2] = co_await asio::async_write(stream, last, kTuple);
    co_return !ec2;
  }

  // Sends a short plain-text answer marked as the connection's last. The write's result is ignored
  // because the callers leave the request loop either way. A version of 0 is replaced by HTTP/1.1.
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
    // Set once for the whole loop, so draining ends after one second in total or about 1 MiB,
    // whichever comes first.
    lower.expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> sink;
    for (size_t drained = 0; drained < 1024 * 1024;) {
      // Reads below the TLS layer; the bytes are thrown away, so they need no decrypting.
      auto [ec, n] = co_await lower.async_read_some(asio::buffer(sink), kTuple);
      if (ec) break;
      drained += n;
    }
  }

  // The time a body of that many bytes may take to arrive.
  std::chrono::milliseconds BodyTime(uint64_t bytes) const {
    // A rate of 0 would divide by zero, so it counts as 1 byte per second.
    const uint64_t rate = opt.min_body_rate ? opt.min_body_rate : 1;
    // With the default options, 8 MiB at 64 KiB per second gives 128 s, plus 60 s makes 188 s. The
    // write time-out caps the result.
    auto t = opt.body_timeout + std::chrono::milliseconds(bytes * 1000 / rate);
    return std::min(t, opt.write_timeout);
  }

  // One connection from handshake to close. The stream is taken by value, so the coroutine frame
  // owns it, and lower points into it.
  template <class Stream>
  awaitable<void> Session(Stream stream, bool tls) {
    auto& lower = beast::get_lowest_layer(stream);
    beast::error_code ec;
    auto remote = lower.socket().remote_endpoint(ec);
    // The lookup fails when the peer has already disconnected; there is nobody to serve then.
    if (ec) co_return;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      lower.expires_after(opt.header_timeout);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hec) co_return;
    }
    const std::string remote_ip = PeerAddress(remote);
    // Lives across requests because a read may fetch the start of the next one along with the
    // current one.
    beast::flat_buffer buffer;
    // One for the connection: a client that goes away ends the connection with its request.
    std::stop_source gone;
    asio::steady_timer wake(stream.get_executor());
    while (running) {
      // A parser handles a single message, so each request gets a new one.
      http::request_parser<http::string_body> parser;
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
        // The client may still be sending a body that was never read, hence the lingering close
        // here and after a 413.
        co_await LingeringClose(stream);
        break;
      }
      beast::error_code bec;
      // A request without a body is complete after its head and skips the limit and the read.
      if (!parser.is_done()) {
        const auto& head = parser.get();
        uint64_t limit = opt.body_limit;
        // The group's limit replaces the server's, whether it is larger or smaller.
        if (auto route = router.BodyLimit(std::string_view(head.method_string()), std::string_view(head.target()))) limit = *route;
        parser.body_limit(limit);
        auto declared = parser.content_length();
        // A chunked body declares no length and passes this test; the parser then stops it with
        // the same body_limit error once it grows too large.
        if (declared && *declared > limit) {
          bec = http::error::body_limit;  // refused before a byte of it is read
        } else {
          // Such a client holds its body back until told to go on. Answering after the size check
          // spares it an upload that would be refused.
          if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            lower.expires_after(opt.write_timeout);
            auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
            if (cec) break;
          }
          lower.expires_after(BodyTime(declared ? *declared : limit));
          auto [body_ec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
          bec = body_ec;
        }
      }
      if (bec == http::error::body_limit) {
        co_await Refuse(stream, http::status::payload_too_large, parser.get().version(), "413 request entity too large");
        co_await LingeringClose(stream);
        break;
      }
      if (bec) {
        if (auto status = RefusalOf(bec); status && bec != http::error::header_limit)
          co_await Refuse(stream, *status, parser.get().version(), "400 bad request");
        break;
      }

      auto beast_req = parser.release();
      Request r;
      r.method = std::string(beast_req.method_string());
      r.target = std::string(beast_req.target());
      r.headers.reserve(std::distance(beast_req.begin(), beast_req.end()));
      // Repeated headers stay separate entries in the order they arrived.
      for (const auto& f : beast_req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = std::move(beast_req.body());
      r.remote_ip = remote_ip;
      r.remote_port = remote.port();
      r.tls = tls;
      const bool keep_alive = beast_req.keep_alive();
      const unsigned version = beast_req.version();

      Context ctx(std::move(r), gone.get_token());
      bool present = co_await Handle(stream, buffer, ctx, gone, wake);
      if (!present) break;  // the client has gone: nothing is written

      Answer& a = ctx.AnswerState();
      // The handler takes over the stream, the bytes already buffered and the request head.
      // Session must return at once, since stream has been moved from and the closing steps below
      // no longer apply. The deadline is lifted first so it cannot cut the upgraded connection.
      if (a.upgrade) {
        auto handler = std::move(a.upgrade);
        lower.expires_never();
        handler(std::make_unique<UpgradedStream>(std::move(stream), std::move(buffer), std::move(beast_req)));
        co_return;
      }
      if (!a.written) a.status = 200;
      if (beast_req.method() == http::verb::head) {
        // The head a GET would get: its Content-Length (the declared one, or the body's), no body.
        http::response<http::empty_body> head{static_cast<http::status>(a.status), version};
        // insert, unlike set, keeps repeated names, so an answer can carry several Set-Cookie
        // headers.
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
          // Sets Content-Length from the body, which therefore has to be in place first.
          res.prepare_payload();
        }
        lower.expires_after(opt.write_timeout);
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        if (wec) break;
      }
      if (!keep_alive) break;
    }
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // Bounds the TLS closing exchange, so a silent peer holds the connection for at most five
      // more seconds.
      lower.expires_after(std::chrono::seconds(5));
      co_await stream.async_shutdown(kTuple);
    }
    lower.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Runs on worker 0 until Stop closes the acceptor or clears running.
  awaitable<void> Accept() {
    while (running) {
      // Connections go to the workers in turn; each is served by its worker alone.
      auto& io = workers.Next();
      // Accepting with io binds the new socket to that worker's executor; the session spawned on
      // it then runs there.
      auto [ec, socket] = co_await acceptor->async_accept(io, kTuple);
      if (ec) {
        if (!acceptor->is_open() || !running) break;
        spdlog::warn("http: accept error: {}", ec.message());
        // A lasting error, such as running out of file descriptors, would otherwise make this loop
        // spin.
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

// Calling Stop again after an explicit Stop does nothing.
Server::~Server() { Stop(); }

// Prepares TLS, then binds and listens. Nothing is accepted until Start.
global::Status Server::Listen() {
  auto& s = *impl_;
  if (s.opt.tls) {
    s.ssl.emplace(asio::ssl::context::tls_server);
    // Leaves TLS 1.2 and newer.
    s.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    s.ssl->use_certificate_chain_file(s.opt.cert_file, ec);
    if (ec) return global::Error("open " + s.opt.cert_file + ": " + ec.message());
    s.ssl->use_private_key_file(s.opt.key_file, asio::ssl::context::pem, ec);
    if (ec) return global::Error("open " + s.opt.key_file + ": " + ec.message());
  }
  std::string_view addr = s.opt.address;
  // The last colon separates the port, so "[::1]:3001" gives host "[::1]", whose brackets are
  // removed below, and port "3001".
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
  // Only the first resolved address is bound, even when a name has several.
  tcp::endpoint ep = results.begin()->endpoint();
  s.acceptor.emplace(io);
  s.acceptor->open(ep.protocol(), ec);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Each
  // step runs only if the one before succeeded, so ec keeps the first error.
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

// Returns 0 before Listen and after Stop.
uint16_t Server::Port() const {
  if (!impl_->acceptor) return 0;
  beast::error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  auto& s = *impl_;
  // Does nothing without a prior Listen, and the exchange makes a second Start on a running server
  // harmless.
  if (!s.acceptor || s.running.exchange(true)) return;
  asio::co_spawn(s.workers.At(0), s.Accept(), asio::detached);
  s.workers.Start();
}

void Server::Stop() {
  auto& s = *impl_;
  // A server that listened but was never started still has an acceptor and goes on to release it.
  if (!s.running.exchange(false) && !s.acceptor) return;
  if (s.acceptor) {
    // Accept uses the acceptor on worker 0, and Asio objects must not be used from two threads at
    // once, so the close is posted there.
    asio::post(s.workers.At(0), [&s] {
      beast::error_code ignored;
      if (s.acceptor) s.acceptor->close(ignored);
    });
  }
  s.workers.Stop();
  // Must follow the join in workers.Stop, since until then worker 0 may still be using the
  // acceptor.
  s.acceptor.reset();
}

unsigned Server::WorkerThreads() const { return impl_->workers.Count(); }
// Relaxed order is enough for a figure that no other data depends on; the value may be outdated by
// the time the caller sees it.
size_t Server::ActiveRequests() const { return impl_->active.load(std::memory_order_relaxed); }

}  // namespace tarvik::httpserver
