// One listening cycle: the LISTEN statements, the hook, then the wait for notifications on the
// connection's socket beside an event the stop signals.
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "pkg/gofmt/gofmt.h"
#include "pkg/pgxlisten/listener.h"

namespace tarvik::pgxlisten {
namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

global::Error ConnError(pg_conn* conn) {
  std::string text = Trimmed(PQerrorMessage(conn));
  return global::Error(text.empty() ? "connection lost" : text);
}

struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

global::Status Exec(pg_conn* conn, const std::string& sql) {
  Result r(PQexec(conn, sql.c_str()));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return {};
  if (const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    global::DbError e;
    e.sqlstate = state ? state : "";
    e.message = primary;
    return global::Error::FromDb(std::move(e));
  }
  return ConnError(conn);
}

// A listening connection sends nothing for hours; keep-alive probes find a peer that has gone
// (host down, a NAT that dropped the idle flow) in about 90 s instead of never.
void KeepAlive(int fd) {
  int on = 1, idle = 60, interval = 10, count = 3;
  // On a Unix socket the TCP options fail, which is harmless.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// The database's own idle-session limit would end a listener that is merely waiting.
void KeepSessionOpen(pg_conn* conn) {
  if (PQserverVersion(conn) >= 140000) (void)Exec(conn, "set idle_session_timeout = 0");
}

// An eventfd that becomes readable when stop is requested. The callback goes first on the way
// out (it waits for a running Signal), then the descriptor is closed.
class StopEvent {
public:
  explicit StopEvent(std::stop_token stop)
      : fd_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}, onStop_(std::move(stop), [this] { Signal(); }) {}
  int Fd() const { return fd_.v; }

private:
  struct Descriptor {
    int v;
    ~Descriptor() {
      if (v >= 0) close(v);
    }
  };
  void Signal() const {
    uint64_t one = 1;
    if (fd_.v >= 0) (void)!write(fd_.v, &one, sizeof one);
  }
  Descriptor fd_;
  std::stop_callback<std::function<void()>> onStop_;
};

// Hands every notification libpq has read to the handler, one at a time; false when a stop
// ends it between two.
bool HandOver(const Handler& handler, const std::stop_token& stop, pg_conn* conn) {
  while (!stop.stop_requested()) {
    std::unique_ptr<PGnotify, decltype(&PQfreemem)> n(PQnotifies(conn), PQfreemem);
    if (!n) return true;
    handler(Notification{n->be_pid, n->relname, n->extra ? n->extra : ""});
  }
  return false;
}

// The mailbox is open for the rest of the cycle once its LISTEN statements stand.
class MailboxOpen {
public:
  explicit MailboxOpen(Mailbox* m) : m_(m) {
    if (m_) m_->Attach();
  }
  ~MailboxOpen() {
    if (m_) m_->Detach();
  }
  MailboxOpen(const MailboxOpen&) = delete;
  MailboxOpen& operator=(const MailboxOpen&) = delete;

private:
  Mailbox* m_;
};

}  // namespace

global::Error Listener::Listen(std::stop_token stop, pg_conn* conn) const {
  if (PQstatus(conn) == CONNECTION_OK) {
    KeepAlive(PQsocket(conn));
    KeepSessionOpen(conn);
  }
  for (const auto& channel : channels_) {
    std::string prefix = "listen " + gofmt::Quote(channel) + ": ";
    if (stop.stop_requested()) return Wrap(prefix, Canceled());
    std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(conn, channel.data(), channel.size()),
                                                       PQfreemem);
    if (!quoted) return Wrap(prefix, ConnError(conn));
    if (auto st = Exec(conn, std::string("listen ") + quoted.get()); !st) return Wrap(prefix, st.error());
  }
  MailboxOpen mailbox(mailbox_.get());
  if (afterConnect_) {
    if (auto st = afterConnect_(stop, conn); !st) return Wrap("listen after connect: ", st.error());
  }

  const std::string waiting = "waiting for notification: ";
  StopEvent stopped(stop);
  if (stopped.Fd() < 0) return Wrap(waiting, global::Error(std::string("eventfd: ") + std::strerror(errno)));
  while (true) {
    if (!HandOver(handler_, stop, conn)) return Wrap(waiting, Canceled());
    if (PQstatus(conn) != CONNECTION_OK) return Wrap(waiting, ConnError(conn));
    pollfd fds[3] = {{PQsocket(conn), POLLIN, 0}, {stopped.Fd(), POLLIN, 0}, {mailbox_ ? mailbox_->Fd() : -1, POLLIN, 0}};
    if (fds[0].fd < 0) return Wrap(waiting, ConnError(conn));
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return Wrap(waiting, global::Error(std::string("poll: ") + std::strerror(errno)));
    }
    if (fds[1].revents != 0) return Wrap(waiting, Canceled());
    if (fds[2].revents != 0) {
      // The tasks' statements may have read notifications too: they are handed over next.
      mailbox_->RunQueued(conn);
      if (fds[0].revents == 0) continue;
    }
    if (!PQconsumeInput(conn)) {
      // What arrived before the loss is still delivered.
      auto lost = ConnError(conn);
      HandOver(handler_, stop, conn);
      return Wrap(waiting, lost);
    }
  }
}

}  // namespace tarvik::pgxlisten
