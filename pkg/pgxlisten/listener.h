#pragma once
// Keeps one PostgreSQL connection listening on a fixed set of channels (LISTEN/NOTIFY), hands
// each notification to one handler, and reconnects after a pause when the connection fails.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "pkg/global/error.h"
#include "pkg/pgxlisten/errors.h"
#include "pkg/pgxlisten/mailbox.h"

struct pg_conn;

namespace tarvik::pgxlisten {

// A notification as libpq delivers it.
struct Notification {
  int pid = 0;  // the sending backend
  std::string channel;
  std::string payload;
};

// A connection owned by one listening cycle; closed when dropped.
struct ConnectionClose {
  void operator()(pg_conn* c) const;
};
using Connection = std::unique_ptr<pg_conn, ConnectionClose>;

using Handler = std::function<void(const Notification&)>;
// Runs once per connection after its LISTEN statements.
using AfterConnect = std::function<global::Status(std::stop_token, pg_conn*)>;
// Told each error that ended a listening cycle.
using OnError = std::function<void(const global::Error&)>;
// Waits the delay; false when stop came first.
using Pause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
// Gives a fresh connection for a cycle.
using Connect = std::function<global::Expected<Connection>(std::stop_token)>;

class Listener {
public:
  using Option = std::function<void(Listener&)>;

  // No channels or no handler are programming errors: the program stops with "no channels" or
  // "handler cannot be nil". The options apply in order, after the defaults.
  static Listener New(std::vector<std::string> channels, Handler handler, std::vector<Option> options = {});

  // One listening cycle on conn: LISTEN on every channel, afterConnect, then each notification
  // to the handler, one at a time, until the connection fails or stop. Never ends with success.
  global::Error Listen(std::stop_token stop, pg_conn* conn) const;
  // The whole life of the listener on connections acquire gives (a pool's, taken out of it for
  // good); returns only after stop.
  global::Error RunFromPool(std::stop_token stop, Connect acquire) const;

  // Five seconds: a restarting database is usually back by then, and a broken one is not
  // hammered.
  static constexpr std::chrono::milliseconds kDefaultReconnectDelay{5000};

private:
  friend Option WithAfterConnect(AfterConnect f);
  friend Option WithOnError(OnError f);
  friend Option WithReconnectDelay(std::chrono::milliseconds d);
  friend Option WithPause(Pause p);
  friend Option WithMailbox(std::shared_ptr<Mailbox> m);

  Listener() = default;
  global::Error listen(std::stop_token stop, const Connect& connect) const;
  global::Error run(std::stop_token stop, const Connect& connect) const;

  std::vector<std::string> channels_;
  Handler handler_;
  AfterConnect afterConnect_;
  OnError onError_;
  std::chrono::milliseconds reconnectDelay_ = kDefaultReconnectDelay;
  Pause pause_;  // a real wait unless a test gives its own
  std::shared_ptr<Mailbox> mailbox_;
};

Listener::Option WithAfterConnect(AfterConnect f);
Listener::Option WithOnError(OnError f);
Listener::Option WithReconnectDelay(std::chrono::milliseconds d);
Listener::Option WithPause(Pause p);
// Work of other threads on the cycle's connection: the mailbox opens once the LISTEN statements
// succeeded (before afterConnect) and closes when the cycle ends.
Listener::Option WithMailbox(std::shared_ptr<Mailbox> m);

}  // namespace tarvik::pgxlisten
