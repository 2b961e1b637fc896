// What the listener decides without a database: programming errors, the stop's error kind, the
// reconnect loop around failing connects.
#include "pkg/pgxlisten/listener.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvik::pgxlisten {
namespace {

using namespace std::chrono_literals;

void Ignore(const Notification&) {}

TEST(ListenerDeathTest, NoChannelsOrNoHandlerStopThePrograms) {
  EXPECT_DEATH(Listener::New({}, Ignore), "no channels");
  EXPECT_DEATH(Listener::New({"c"}, nullptr), "handler cannot be nil");
}

TEST(Listener, TheStopIsKnownByKindWrappedOrBare) {
  auto bare = Canceled();
  auto wrapped = Wrap("waiting for notification: ", Canceled());
  auto other = Wrap("listen \"c\": ", global::Error("context canceled elsewhere"));
  EXPECT_EQ(bare.Message(), "context canceled");
  EXPECT_EQ(wrapped.Message(), "waiting for notification: context canceled");
  EXPECT_TRUE(IsBareCanceled(bare));
  EXPECT_FALSE(IsBareCanceled(wrapped));
  EXPECT_TRUE(IsCanceled(wrapped));
  EXPECT_FALSE(IsCanceled(other));
  // A text that merely reads so, wrapping something else, is no stop.
  EXPECT_FALSE(IsCanceled(global::Error("context canceled", global::Error("x"))));
}

// A connect that always fails: every cycle reaches onError, then the pause with the delay.
TEST(Listener, FailedCyclesAreToldAndPausedUntilTheStop) {
  std::stop_source stop;
  std::vector<std::string> told;
  std::vector<std::chrono::milliseconds> asked;
  auto l = Listener::New({"c"}, Ignore,
                         {WithOnError([&](const global::Error& e) { told.push_back(e.Message()); }),
                          WithPause([&](std::stop_token, std::chrono::milliseconds d) {
                            asked.push_back(d);
                            if (asked.size() == 3) stop.request_stop();
                            return asked.size() < 3;
                          })});
  auto err = l.RunFromPool(stop.get_token(), [](std::stop_token) -> global::Expected<Connection> {
    return global::Error("no free connection");
  });
  EXPECT_EQ(err.Message(), "db listener done: context canceled");
  EXPECT_EQ(told, std::vector<std::string>(3, "db pool acquire: no free connection"));
  EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>(3, 5s));
}

// The acquisition a stop ends is the stop: no onError, no pause, the bare cancellation.
TEST(Listener, AnAcquisitionEndedByTheStopEndsTheListener) {
  std::stop_source stop;
  bool told = false, paused = false;
  auto l = Listener::New({"c"}, Ignore,
                         {WithOnError([&](const global::Error&) { told = true; }), WithReconnectDelay(10ms),
                          WithPause([&](std::stop_token, std::chrono::milliseconds) { return paused = true; })});
  auto err = l.RunFromPool(stop.get_token(), [&](std::stop_token) -> global::Expected<Connection> {
    stop.request_stop();
    return global::Error("acquiring a connection was cancelled");
  });
  EXPECT_TRUE(IsBareCanceled(err));
  EXPECT_FALSE(told);
  EXPECT_FALSE(paused);
}

TEST(Listener, TheDefaultPauseEndsAtTheStop) {
  std::stop_source stop;
  auto l = Listener::New({"c"}, Ignore);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto err = l.RunFromPool(stop.get_token(), [](std::stop_token) -> global::Expected<Connection> {
    return global::Error("down");
  });
  EXPECT_EQ(err.Message(), "db listener done: context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // not the 5 s delay
}

}  // namespace
}  // namespace tarvik::pgxlisten
