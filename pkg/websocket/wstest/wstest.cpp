/*
 * Provides both ends of a loopback websocket connection. The acceptor takes a TCP connection, does
 * the TLS handshake if it has a certificate, reads one HTTP request and gives stream, leftover
 * bytes and request to the handoff on an I/O thread. The client has no thread: its context runs
 * only inside its calls, which turns asynchronous reads and writes into blocking ones with a
 * deadline. A read left pending by one Receive can therefore complete during a later Send, and its
 * result waits for the next Receive.
 */
#include "pkg/websocket/wstest/wstest.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <thread>
#include <variant>

#include "pkg/httpserver/upgraded_stream.h"

namespace tarvik::websocket::wstest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

struct Acceptor::Impl {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port at bind time; Port() reads it back from the socket.
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<ssl::context> tls;
  Handoff handoff;
  std::vector<std::thread> threads;

  template <class Stream>
  struct Pending {
    // The stream, buffer and request must outlive the asynchronous calls that use them, so each
    // handler holds a shared_ptr to this object.
    Stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    template <class... A>
    explicit Pending(A&&... a) : stream(std::forward<A>(a)...) {}
  };

  template <class Stream>
  void ReadRequest(std::shared_ptr<Pending<Stream>> p) {
    http::async_read(p->stream, p->buffer, p->request, [this, p](beast::error_code ec, size_t) {
      if (ec) return;
      // The buffer goes along because the read may have taken in bytes that follow the request.
      handoff(std::make_unique<httpserver::UpgradedStream>(std::move(p->stream), std::move(p->buffer),
                                                           std::move(p->request)));
    });
  }

  void AcceptNext() {
    // Each connection gets its own strand, so its handlers do not run at the same time although
    // several threads run the context.
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;  // the acceptor was closed
      if (tls) {
        auto p = std::make_shared<Pending<httpserver::TlsStream>>(beast::tcp_stream(std::move(s)), *tls);
        p->stream.async_handshake(ssl::stream_base::server, [this, p](beast::error_code ec) {
          if (!ec) ReadRequest(p);
        });
      } else {
        ReadRequest(std::make_shared<Pending<httpserver::PlainStream>>(std::move(s)));
      }
      // One accept is outstanding at a time; the next starts once this connection's first step is
      // under way.
      AcceptNext();
    });
  }
};

Acceptor::Acceptor(Handoff handoff, int threads, std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handoff = std::move(handoff);
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert_file);
    impl_->tls->use_private_key_file(tls->key_file, ssl::context::pem);
  }
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  // The first accept is queued before the threads start: run() returns at once when the context
  // has no work.
  impl_->AcceptNext();
  for (int i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

Acceptor::~Acceptor() {
  // Makes run() return without waiting for open operations; the threads must be joined before
  // their vector is destroyed.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t Acceptor::Port() const { return impl_->acceptor.local_endpoint().port(); }

struct Client::Impl {
  using Plain = ws::stream<tcp::socket>;
  using Tls = ws::stream<ssl::stream<tcp::socket>>;

  asio::io_context ioc;
  ssl::context tls_context{ssl::context::tls_client};
  // Declared after ioc and tls_context, so the stream is destroyed before what it refers to.
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> ws;
  beast::flat_buffer buffer;
  // True from the start of a read until Receive takes its result, also across a Receive that timed
  // out.
  bool reading = false;
  std::optional<beast::error_code> read_result;
  // The error that ended reading; once set, every later Write and Receive fails with it.
  beast::error_code ended;

  template <class F>
  decltype(auto) With(F&& f) {
    // f is compiled for both stream types and must return the same type for each.
    return std::visit([&](auto& s) -> decltype(auto) { return f(*s); }, ws);
  }

  // Runs the context until done() or the deadline.
  template <class Done>
  void RunUntil(Done done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A context that ran out of work stays stopped and runs nothing until it is restarted.
    ioc.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Runs at most one handler, so done() is checked again after each.
      ioc.run_one_until(deadline);
      if (ioc.stopped()) ioc.restart();
    }
  }

  global::Status Write(const std::string& data, bool text) {
    if (ended) return global::Error("connection ended: " + ended.message());
    std::optional<beast::error_code> result;
    With([&](auto& s) {
      s.text(text);
      s.async_write(asio::buffer(data), [&](beast::error_code ec, size_t) { result = ec; });
    });
    RunUntil([&] { return result.has_value(); }, 5s);
    if (!result) return global::Error("write timed out");
    if (*result) return global::Error("write: " + result->message());
    return {};
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() {
  beast::error_code ignored;
  // Closes the TCP socket directly, without a websocket close handshake.
  impl_->With([&](auto& s) { beast::get_lowest_layer(s).close(ignored); });
}

global::Expected<std::unique_ptr<Client>> Client::Connect(uint16_t port, const std::string& target,
                                                          const Headers& headers, bool tls) {
  auto impl = std::make_unique<Impl>();
  if (tls) {
    impl->ws = std::make_unique<Impl::Tls>(impl->ioc, impl->tls_context);
  } else {
    impl->ws = std::make_unique<Impl::Plain>(impl->ioc);
  }
  beast::error_code ec;
  impl->With([&](auto& s) {
    beast::get_lowest_layer(s).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Only the TLS stream has a next layer with a handshake; if constexpr keeps the call out of
    // the plain instantiation.
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Impl::Tls>) {
      if (!ec) s.next_layer().handshake(ssl::stream_base::client, ec);
    }
  });
  if (ec) return global::Error("connect: " + ec.message());
  ws::response_type res;
  impl->With([&](auto& s) {
    s.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
      // set replaces a field of the same name, so the last of duplicate headers counts.
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    s.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  });
  // res holds the server's answer, so a hub whose allow_request returns false shows up as
  // "handshake refused: 403".
  if (ec) return global::Error("handshake refused: " + std::to_string(res.result_int()));
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

global::Status Client::Send(const std::string& text) { return impl_->Write(text, true); }
global::Status Client::SendBinary(const std::string& bytes) { return impl_->Write(bytes, false); }

global::Expected<std::optional<std::string>> Client::Receive(std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  for (;;) {
    if (im.ended) return global::Error("connection ended: " + im.ended.message());
    // A stream allows one read at a time, so a read still pending from an earlier call is waited
    // for, not started again.
    if (!im.reading) {
      im.reading = true;
      im.read_result.reset();
      im.With([&](auto& s) { s.async_read(im.buffer, [&im](beast::error_code ec, size_t) { im.read_result = ec; }); });
    }
    im.RunUntil([&] { return im.read_result.has_value(); }, timeout);
    if (!im.read_result) return std::optional<std::string>();
    im.reading = false;
    if (*im.read_result) {
      im.ended = *im.read_result;
      // The check at the top of the loop turns the stored error into the result.
      continue;
    }
    bool text = im.With([](auto& s) { return s.got_text(); });
    std::string msg = beast::buffers_to_string(im.buffer.data());
    // Without this the next message would be appended to this one. A binary message is dropped
    // here and the loop reads on.
    im.buffer.consume(im.buffer.size());
    if (text) return std::optional<std::string>(std::move(msg));
  }
}

bool Client::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each Receive gets only the time that is left; a text or an empty result just leads to
    // another round.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto r = Receive(left);
    if (!r) return true;
  }
  return false;
}

int Client::CloseCode() const {
  // The code is filled in while reading, so Receive or WaitClosed must have reached the close
  // frame first.
  return impl_->With([](auto& s) { return static_cast<int>(s.reason().code); });
}

}  // namespace tarvik::websocket::wstest
