// Copying a document through both route tables with the real middlewares: the checks of the
// document and the organisation, the answers, and a client that goes while the copy runs.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/server/api/v2/routes.h"
#include "internal/server/middleware/client_info.h"
#include "tests/internal/server/api/v2/workspace_kit.h"
#include "tests/internal/server/doc/router_kit.h"

namespace tarvik::testing {
namespace {

using namespace std::chrono_literals;

// Each request asks for a copy of one document and the test compares the answer with what the
// store text named by kTitle was scripted to give. Get builds the path and sends it through the
// fixture's As, so the same request can run under either version's base. The last test swaps that
// text for a long sleep and serves the request on a second thread, while the test thread watches
// the database's activity and stops the client.
constexpr const char* kDoc = "c0b70000-0000-4000-8000-00000000c001";
constexpr const char* kOrg = "c0b70000-0000-4000-8000-00000000c0a1";
constexpr const char* kTitle = "Создание копии документа";

class CopyDocument : public WorkspaceTest {
protected:
  void SetUp() override { OpenWorkspace("copy_document"); }
  static std::string Path(const std::string& doc, const std::string& query) {
    return "/documents/" + doc + "/copy-document" + query;
  }
  Reply Get(const std::string& doc, const std::string& query, const std::string& base = "/api/v2") {
    return As("GET", base + Path(doc, query));
  }
  // The pattern is anchored at its start, so this counting query, which has the same words further
  // in, does not count itself. The state filter leaves out idle sessions, which still show their
  // last query.
  int ActiveSleeps() {
    return std::stoi(db_->Scalar(
        "select count(*) from pg_stat_activity where datname = current_database() and state = 'active' "
        "and query like 'select pg_sleep(30)%'"));
  }
};

TEST_F(CopyDocument, TheCopyAndWhatTheTextIsGiven) {
  db_->ScriptResult(kTitle, R"("c0b70000-0000-4000-8000-00000000c0f1")");
  for (const auto& base : kBothVersions) {
    EXPECT_EQ(Get(kDoc, std::string("?idOrg=") + kOrg, base).raw,
              R"({"code":0,"result":{"id":"c0b70000-0000-4000-8000-00000000c0f1"}})")
        << base;
    // Calls pile up over the loop, so the newest one belongs to the version just asked.
    auto calls = db_->Calls(kTitle);
    ASSERT_FALSE(calls.empty());
    // Both sides are parsed, so the order of the arguments does not matter.
    EXPECT_EQ(boost::json::parse(calls.back()),
              boost::json::parse(std::string(R"({"id_obj":")") + kDoc + R"(","userid":")" + user_ + R"(","id_org":")" +
                                 kOrg + R"("})"))
        << base;
  }
  // A null result is answered with 4000, while a raised error becomes 4002 with a general message
  // and one entry in errors.
  db_->ScriptNull(kTitle);
  EXPECT_EQ(Get(kDoc, std::string("?idOrg=") + kOrg).raw, R"({"code":4000,"msg":"Ошибка! Документ не создан"})");
  db_->ScriptRaise(kTitle, "сбой", "42000");
  auto failed = Get(kDoc, std::string("?idOrg=") + kOrg);
  EXPECT_EQ(failed.Code(), 4002);
  EXPECT_EQ(failed.Msg(), "Возникла ошибка при выполнении запроса");
  EXPECT_EQ(failed.Errors().size(), 1u);
}

TEST_F(CopyDocument, TheDocumentAndTheOrganisationAreChecked) {
  const struct {
    std::string doc, query, msg;
  } cases[] = {
      {kDoc, "", "Неправильный идентификатор организации"},
      {kDoc, "?idOrg=abc", "Неправильный идентификатор организации"},
      {"x", std::string("?idOrg=") + kOrg, "Неправильный идентификатор документа"},
  };
  for (const auto& k : cases) {
    auto r = Get(k.doc, k.query);
    EXPECT_EQ(r.status, 422) << k.doc << k.query;
    EXPECT_EQ(r.Code(), 4005) << k.doc << k.query;
    EXPECT_EQ(r.Msg(), k.msg) << k.doc << k.query;
    EXPECT_EQ(r.Errors().size(), 1u) << k.doc << k.query;
  }
  // The refusals came before the store text was run.
  EXPECT_TRUE(db_->Calls(kTitle).empty());
}

TEST_F(CopyDocument, AClientThatGoesCancelsTheCopy) {
  // The sleep lasts 30 s, so a request that ends within the 10 s allowed below cannot have run to
  // its end.
  SetText(kTitle, "select pg_sleep(30)::text as id");
  httpserver::Router router;
  router.Use(middleware::ClientInfo(nullptr));
  auto v2 = router.Group("/api/v2");
  api::v2::RegisterRoutes(kit_->Program(), v2);

  std::stop_source client;
  std::thread request([&] {
    ServeOn(router,
            {"GET", "/api/v2" + Path(kDoc, std::string("?idOrg=") + kOrg),
             {kit_->Bearer(user_, "6f1c1b4e-4b7e-4a53-9b1e-6e0c7f9e2a11")}, "", kDefaultIP},
            client.get_token());
  });
  // Waits up to 5 s (500 times 10 ms) until the statement is running, since a stop sent earlier
  // would not show that a running query is cancelled.
  for (int i = 0; i < 500 && ActiveSleeps() == 0; ++i) std::this_thread::sleep_for(10ms);
  // EXPECT rather than ASSERT: a return from here would destroy a thread not yet joined, which
  // terminates the process.
  EXPECT_EQ(ActiveSleeps(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  client.request_stop();
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // The server session may finish a little after the request has returned, so it gets up to 2 s to
  // leave the active state.
  for (int i = 0; i < 200 && ActiveSleeps() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ActiveSleeps(), 0);
}

}  // namespace
}  // namespace tarvik::testing
