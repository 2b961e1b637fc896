#pragma once
// 1C agents for a test: a real "/ws-apps" hub on the program's pools (answers stored by the
// exchange's own store), attached to a FakeProgram, and websocket clients that say hello with
// their key.

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <thread>

#include "internal/server/ext1c/save_answer.h"
#include "internal/server/wsapps/apps_socket.h"
#include "internal/server/wsapps/dbpg_store.h"
#include "pkg/httpserver/upgraded_stream.h"
#include "pkg/websocket/wstest/wstest.h"
#include "tests/support/fake_program.h"

namespace tarvik::testing {

class AgentKit {
public:
  // Attaches the hub to the program; every host reaches the database "main".
  explicit AgentKit(FakeProgram& program) : program_(program) {
    wsapps::AppsDeps deps;
    deps.store = std::make_shared<wsapps::DbpgAppsStore>();
    deps.save_answer = ext1c::SaveAnswerFromAgent1C;
    deps.database_of_host = [](std::string_view) { return std::string("main"); };
    deps.log = std::make_shared<spdlog::logger>("ws-apps", std::make_shared<spdlog::sinks::null_sink_mt>());
    apps_ = std::make_unique<wsapps::AppsSocket>(std::move(deps));
    acceptor_ = std::make_unique<websocket::wstest::Acceptor>([this](auto up) { apps_->Accept(std::move(up)); });
    program_.apps_socket = apps_.get();
  }
  ~AgentKit() {
    program_.apps_socket = nullptr;
    apps_->Hub().Close();
    for (int i = 0; i < 1000 && apps_->Hub().Len() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    acceptor_.reset();
    apps_.reset();
  }

  // A connected agent whose hello with the key was welcomed (the key must be an exchange
  // object's agent key in op_vl).
  std::unique_ptr<websocket::wstest::Client> Agent(const std::string& key) {
    auto c = websocket::wstest::Client::Connect(acceptor_->Port(), "/ws-apps", {{"Host", "main.example"}});
    EXPECT_TRUE(c) << c.error().Message();
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->Send(R"({"cmd":"hello","key":")" + key + R"("})"));
    EXPECT_EQ(Next(**c), R"({"cmd":"welcome"})");
    return std::move(*c);
  }

  // The next text the agent receives; "<none>" when nothing comes within the wait.
  static std::string Next(websocket::wstest::Client& c, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto m = c.Receive(wait);
    if (!m) return "<ended>";
    return m->value_or("<none>");
  }

  wsapps::AppsSocket& Apps() { return *apps_; }

private:
  FakeProgram& program_;
  std::unique_ptr<wsapps::AppsSocket> apps_;
  std::unique_ptr<websocket::wstest::Acceptor> acceptor_;
};

}  // namespace tarvik::testing
