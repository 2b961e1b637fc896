/*
 * Repeats listening cycles until a stop: each one gets a connection, listens on it and ends with
 * an error. A cancellation anywhere in that error's chain ends the loop; other errors go to the
 * error callback and are followed by a pause. Options are closures that New applies to a listener
 * it has already filled with defaults.
 */
#include "pkg/pgxlisten/listener.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarvik::pgxlisten {
namespace {

[[noreturn]] void Abort(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

bool WaitOrStop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false and nothing notifies the variable, so only the timeout or
  // the stop ends the wait.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void ConnectionClose::operator()(pg_conn* c) const { PQfinish(c); }

Listener Listener::New(std::vector<std::string> channels, Handler handler, std::vector<Option> options) {
  if (channels.empty()) Abort("no channels");
  if (!handler) Abort("handler cannot be nil");
  Listener l;
  l.channels_ = std::move(channels);
  l.handler_ = std::move(handler);
  // Set before the options run, so that WithPause can replace it.
  l.pause_ = WaitOrStop;
  for (auto& o : options) o(l);
  return l;
}

Listener::Option WithAfterConnect(AfterConnect f) {
  return [f = std::move(f)](Listener& l) { l.afterConnect_ = f; };
}
Listener::Option WithOnError(OnError f) {
  return [f = std::move(f)](Listener& l) { l.onError_ = f; };
}
Listener::Option WithReconnectDelay(std::chrono::milliseconds d) {
  return [d](Listener& l) { l.reconnectDelay_ = d; };
}
Listener::Option WithPause(Pause p) {
  return [p = std::move(p)](Listener& l) { l.pause_ = p; };
}
Listener::Option WithMailbox(std::shared_ptr<Mailbox> m) {
  return [m = std::move(m)](Listener& l) { l.mailbox_ = m; };
}

global::Error Listener::listen(std::stop_token stop, const Connect& connect) const {
  auto conn = connect(stop);
  // A failed connect takes the same path as a lost connection: reported, then retried after the
  // pause.
  if (!conn) return conn.error();
  // The cycle's connection is closed on every way out (the Connection's deleter).
  return Listen(stop, conn->get());
}

global::Error Listener::run(std::stop_token stop, const Connect& connect) const {
  while (true) {
    auto err = listen(stop, connect);
    // Tested before onError_, so a stop is not reported as a failure.
    if (IsCanceled(err)) return Canceled();
    if (onError_) onError_(err);
    if (!pause_(stop, reconnectDelay_)) return Wrap("db listener done: ", Canceled());
  }
}

global::Error Listener::RunFromPool(std::stop_token stop, Connect acquire) const {
  return run(stop, [&acquire](std::stop_token s) -> global::Expected<Connection> {
    auto conn = acquire(s);
    if (conn) return conn;
    // A wait the stop ended counts as the stop, whatever the pool calls it.
    if (s.stop_requested()) return global::Error("db pool acquire: " + conn.error().Message(), Canceled());
    return Wrap("db pool acquire: ", conn.error());
  });
}

}  // namespace tarvik::pgxlisten
