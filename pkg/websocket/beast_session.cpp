// The session proper on Beast: one strand per session serialises its reader, writer, ping and
// deadline timers; handlers and senders on other threads only touch the locked queue and keys.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <variant>

#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/websocket/hub_core.h"

namespace tarvik::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using HttpRequest = http::request<http::string_body>;
using Clock = std::chrono::steady_clock;

// Copies target and headers into plain strings, because the HTTP request itself is freed once the
// handshake ends. Repeated headers are all kept, in order.
OpeningRequest ToOpening(const HttpRequest& r) {
  OpeningRequest o;
  o.target = std::string(r.target());
  for (const auto& f : r) o.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return o;
}

// One session over a given stream type. Start leads to DoAccept, then OnAccepted, which starts the
// read loop, the ping timer and the read deadline; Write feeds Pump. Failures, expired deadlines
// and Close meet in End. Pending handlers hold a shared pointer to the session, so it lives until
// the last of them has run.
template <class Stream>
class BeastSession final : public Session, public std::enable_shared_from_this<BeastSession<Stream>> {
public:
  BeastSession(std::shared_ptr<HubCore> core, Stream&& stream, OpeningRequest request)
      : Session(std::move(request)),
        core_(std::move(core)),
        ws_(std::move(stream)),
        strand_(asio::make_strand(ws_.get_executor())),
        ping_timer_(strand_),
        read_timer_(strand_),
        write_timer_(strand_) {}

  // Needs an owning shared_ptr to exist already, as shared_from_this is used here; that is why
  // this work is not in the constructor.
  void Start(HttpRequest request) {
    handshake_ = std::make_unique<HttpRequest>(std::move(request));
    asio::dispatch(strand_, [self = this->shared_from_this()] { self->DoAccept(); });
  }

  // Callable from any thread: it queues under the lock and leaves the writing to Pump on the
  // strand. Success means queued, not sent.
  global::Status Write(std::string text) override {
    bool full = false;
    {
      std::lock_guard lock(mu_);
      if (ended_) return global::Error(std::string(kErrSessionClosed));
      // The message being written has left the queue and is not counted: with queue_size 2, one
      // may be in flight and two waiting before the next is refused.
      if (queue_.size() >= core_->settings.queue_size) {
        full = true;
      } else {
        queue_.push_back(std::move(text));
      }
    }
    // Reported after the lock is released, since an error handler that calls Write or Closed on
    // this session would otherwise lock mu_ twice.
    if (full) {
      global::Error e{std::string(kErrBufferFull)};
      core_->Error(*this, e);
      return e;
    }
    asio::post(strand_, [self = this->shared_from_this()] { self->Pump(); });
    return {};
  }

  // On the strand, dispatch may run End at once, so a handler called there can find the session
  // closed as soon as Close returns.
  void Close() override {
    asio::dispatch(strand_, [self = this->shared_from_this()] { self->End(global::Error("session closed by the server")); });
  }

  bool Closed() const override {
    std::lock_guard lock(mu_);
    return ended_;
  }

private:
  // Binds a completion handler to the strand so that it cannot run beside another; asynchronous
  // operations of this class need it because their handlers share unlocked fields.
  template <class F>
  auto OnStrand(F&& f) {
    return asio::bind_executor(strand_, std::forward<F>(f));
  }

  void DoAccept() {
    const auto& s = core_->settings;
    if (core_->closed || (s.allow_request && !s.allow_request(Request()))) {
      Refuse();
      return;
    }
    // A longer message fails the read, which ends the session through OnRead.
    ws_.read_message_max(s.max_message_size);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(1024);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) { OnControl(kind, payload); });
    // The write timer also guards the handshake, as no frame is written before it completes.
    // Without a timeout it is parked in the far future, so the watch can start either way.
    if (s.handshake_timeout.count() > 0) {
      write_timer_.expires_after(s.handshake_timeout);
    } else {
      write_timer_.expires_at(Clock::time_point::max());
    }
    WatchDeadline(write_timer_, "handshake or write deadline exceeded");
    ws_.async_accept(*handshake_, OnStrand([self = this->shared_from_this()](beast::error_code ec) {
      self->OnAccepted(ec);
    }));
  }

  // Answers in plain HTTP on the layer below the websocket, which has not been accepted yet. The
  // response is captured by the handler because it must outlive the write. The session was never
  // registered, so no hub handler hears of it.
  void Refuse() {
    auto res = std::make_shared<http::response<http::string_body>>(http::status::forbidden, handshake_->version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = "Forbidden";
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(ws_.next_layer(), *res, OnStrand([self = this->shared_from_this(), res](beast::error_code, size_t) {
      self->CloseSocket();
      std::lock_guard lock(self->mu_);
      self->ended_ = true;
    }));
  }

  void OnAccepted(beast::error_code ec) {
    // The accept operation referred to this request, so it can be freed only now.
    handshake_.reset();
    write_timer_.expires_at(Clock::time_point::max());
    if (ec) {
      End(global::Error("handshake: " + ec.message()));
      return;
    }
    // Registered before the connect handler runs, so that handler can find the session in the
    // manager, and closing it there still leads to the disconnect handler.
    core_->manager.Add(this->shared_from_this());
    registered_ = true;
    if (core_->on_connect) core_->on_connect(*this);
    if (Closed()) return;  // the connect handler closed it
    read_timer_.expires_after(core_->settings.pong_wait);
    WatchDeadline(read_timer_, "read deadline exceeded");
    SchedulePing();
    DoRead();
  }

  // A deadline is a timer whose expiry moves (renewals, disarming to the far future); each wake
  // compares the expiry with now, so a moved timer simply waits again.
  void WatchDeadline(asio::steady_timer& timer, const char* what) {
    // Moving the expiry cancels the pending wait, hence the ignored error code. With a 60 s limit,
    // a pong at 50 s moves the expiry to 110 s; the wait wakes early, sees 110 > 50 and starts
    // again.
    timer.async_wait(OnStrand([self = this->shared_from_this(), &timer, what](beast::error_code) {
      if (self->Closed()) return;
      if (timer.expiry() <= Clock::now()) {
        self->End(global::Error(what));
        return;
      }
      self->WatchDeadline(timer, what);
    }));
  }

  void SchedulePing() {
    ping_timer_.expires_after(core_->settings.ping_period);
    ping_timer_.async_wait(OnStrand([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->Closed()) return;
      // A flag, not a counter: ticks that pass during a slow write merge into one ping.
      self->ping_due_ = true;
      self->Pump();
      self->SchedulePing();
    }));
  }

  void OnControl(ws::frame_type kind, beast::string_view) {
    if (kind == ws::frame_type::pong) {
      // A pong is what renews the read deadline; received messages do not.
      read_timer_.expires_after(core_->settings.pong_wait);
    } else if (kind == ws::frame_type::close && core_->on_close) {
      const auto& r = ws_.reason();
      core_->on_close(*this, static_cast<int>(r.code), std::string_view(r.reason.data(), r.reason.size()));
    }
  }

  // The writer: one frame at a time, pings before queued messages, each under the write deadline.
  void Pump() {
    // Returning while a write is in progress loses nothing, because OnWritten calls Pump again.
    if (writing_ || Closed()) return;
    auto done = OnStrand([self = this->shared_from_this()](beast::error_code ec, auto&&...) { self->OnWritten(ec); });
    if (ping_due_) {
      ping_due_ = false;
      writing_ = true;
      write_timer_.expires_after(core_->settings.write_wait);
      ws_.async_ping({}, std::move(done));
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      // Moved into a member because async_write only refers to the bytes, which must stay
      // unchanged until OnWritten.
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
    writing_ = true;
    write_timer_.expires_after(core_->settings.write_wait);
    ws_.text(true);
    ws_.async_write(asio::buffer(current_), std::move(done));
  }

  void OnWritten(beast::error_code ec) {
    writing_ = false;
    // Swapping with an empty string also frees the memory, which clear() would keep.
    std::string().swap(current_);
    write_timer_.expires_at(Clock::time_point::max());
    if (ec) {
      End(global::Error("write: " + ec.message()));
      return;
    }
    Pump();
  }

  void DoRead() {
    if (Closed()) return;
    ws_.async_read(buffer_, OnStrand([self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->OnRead(ec);
    }));
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      End(global::Error("read: " + ec.message()));
      return;
    }
    // Binary messages are dropped, as is text without a handler. The buffer must be emptied, or
    // the next message would be appended to this one.
    if (!ws_.got_text() || !core_->on_message) {
      buffer_.consume(buffer_.size());
      DoRead();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_ = beast::flat_buffer();  // an idle session keeps no read buffer
    const auto& run = core_->settings.run_handler;
    if (!run) {
      core_->on_message(*this, text);
      DoRead();
      return;
    }
    // The next read is posted only after the handler returns, so messages of one session are
    // handled singly and in order even on other threads.
    run([self = this->shared_from_this(), text = std::move(text)] {
      self->core_->on_message(*self, text);
      asio::post(self->strand_, [self] { self->DoRead(); });
    });
  }

  // Errors are ignored because the peer may have gone already. Closing makes pending operations
  // fail, which releases their hold on the session.
  void CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Runs on the strand. The first call wins; later ones, such as from the read that fails when the
  // socket closes, return at ended_. Handlers run outside the lock, and the session has left the
  // manager before the disconnect handler is called.
  void End(const global::Error& why) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      queue_.clear();
    }
    if (registered_) core_->Error(*this, why);
    CloseSocket();
    // Wakes the waits, which then see the session closed and stop; a deadline parked in the far
    // future would otherwise keep the session alive.
    ping_timer_.cancel();
    read_timer_.cancel();
    write_timer_.cancel();
    if (registered_) {
      core_->manager.Remove(*this);
      if (core_->on_disconnect) core_->on_disconnect(*this);
    }
  }

  std::shared_ptr<HubCore> core_;
  // Declared before strand_, which is built from its executor.
  ws::stream<Stream> ws_;
  // A strand held as any_io_executor: Beast's saved handlers need an executor with work tracking.
  asio::any_io_executor strand_;
  asio::steady_timer ping_timer_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  std::unique_ptr<HttpRequest> handshake_;
  beast::flat_buffer buffer_;
  std::string current_;
  // This flag and the two below have no lock: they are touched on the strand only.
  bool writing_ = false;
  bool ping_due_ = false;
  bool registered_ = false;

  // Guards queue_ and ended_, which Write and Closed reach from other threads.
  mutable std::mutex mu_;
  std::deque<std::string> queue_;
  bool ended_ = false;
};

}  // namespace

// The opening request is copied before the original is moved into Start for the handshake. The
// visit picks the session type matching the stream held.
void WebSocket::Accept(std::unique_ptr<httpserver::UpgradedStream> upgraded) {
  OpeningRequest request = ToOpening(upgraded->request);
  std::visit(
      [&](auto& stream) {
        using S = std::decay_t<decltype(stream)>;
        auto s = std::make_shared<BeastSession<S>>(core_, std::move(stream), std::move(request));
        s->Start(std::move(upgraded->request));
      },
      upgraded->stream);
}

}  // namespace tarvik::websocket
