// POST /services/:idServ/tables/:idTable through both route tables against the fixture's service
// 620 (tests/fixtures/620_service_table.sql, 625_service_table_answer.sql): the engine chosen by
// "versionTable", the page over row spans and levels, the per-cell checks with what they were
// sent, the refusals and failures, and requests side by side on a pool of two.

#include <gtest/gtest.h>

#include <thread>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

// Posts to the service table route on a fixture workspace and checks the page returned, the
// refusals and the queries made on the way. SetUp opens the workspace and adds two rows of the
// calling user under parameter 6280; Post sends a request and Ids reads the row ids of its answer.
// Tests script a query's result or failure on db_ by name and read the recorded calls back, so
// calls and scripts are cleared where one request would disturb the check of the next.
// ServiceTableSmallPool runs the same setup on fewer connections.
class ServiceTable : public WorkspaceTest {
protected:
  // Virtual and read in SetUp, not in a constructor, so that a derived suite's override is in
  // force when the workspace opens.
  virtual int MaxConns() const { return 4; }
  void SetUp() override {
    OpenWorkspace("service_table", MaxConns());
    // Rows of the calling user in the checked table.
    for (const auto& [id, text] : {std::pair{"e801", "первая"}, std::pair{"e802", "вторая"}})
      db_->Exec("insert into object_relation_count_service (id_obj_rlt_cnt, id_serv, id_pers, id_prmt, vl_text) "
                "values ($1::uuid, 620, $2::uuid, 6280, $3)",
                {std::string("a6200000-0000-4000-8000-00000000") + id, user_, text});
  }
  // Both ids are strings so that a test can also send ones that are not numbers.
  Reply Post(const std::string& serv, const std::string& table, const std::string& body = "{}",
             const std::string& version = "/api/v2", const std::string& query = "") {
    return As("POST", version + "/services/" + serv + "/tables/" + table + query, body);
  }
  // Keeps the order of the page, so comparing the result checks sorting as well as content.
  static std::vector<std::string> Ids(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& row : r.Result().at("items").as_array()) out.emplace_back(row.at("id").at("value").as_string());
    return out;
  }
};

TEST_F(ServiceTable, RefusalsAndFailures) {
  // A bad id gives code 4005 and a bad body 4006, both with status 422. A wrong type such as a
  // text perPage is refused just like a body that is no JSON.
  struct Case {
    std::string serv, table, body, msg;
    int status;
    int64_t code;
  } cases[] = {
      {"x", "6280", "{}", "Неправильный идентификатор сервиса", 422, 4005},
      {"620", "x", "{}", "Неправильный идентификатор таблицы", 422, 4005},
      {"620", "6280", R"({"perPage":"x"})", "Предоставлен недопустимый json", 422, 4006},
      {"620", "6280", "x", "Предоставлен недопустимый json", 422, 4006},
  };
  for (const auto& c : cases) {
    auto r = Post(c.serv, c.table, c.body);
    EXPECT_EQ(r.status, c.status) << c.serv << "/" << c.table << " " << c.body;
    EXPECT_EQ(r.Code(), c.code) << r.raw;
    EXPECT_EQ(r.Msg(), c.msg);
  }
  // Refused requests must stop before the rows are queried.
  EXPECT_TRUE(db_->Calls("getTableRowsService").empty());

  db_->ScriptRaise("doc GetParamCP serv", "нет конфигурации", "XX000");
  auto config = Post("620", "6280");
  EXPECT_EQ(config.Code(), 4000);
  EXPECT_EQ(config.Msg(), "Ошибка при загрузке таблицы");
  // A configuration that cannot be loaded also ends the request before the rows query, since the
  // engine is chosen from it.
  EXPECT_TRUE(db_->Calls("getTableRowsService").empty());
  // Without this the configuration query would go on failing and the next requests would not reach
  // their own.
  db_->ClearScripts();

  // The same query fails twice. Raised with no code given, its message reaches the client; raised
  // with XX000, only the general text does.
  db_->ScriptRaise("test serv spans", "Нет доступа");
  auto user = Post("620", "6270");
  EXPECT_EQ(user.Code(), 4000);
  EXPECT_EQ(user.Msg(), "Нет доступа");
  db_->ScriptRaise("test serv spans", "внутренняя", "XX000");
  auto other = Post("620", "6270");
  EXPECT_EQ(other.Code(), 4000);
  EXPECT_EQ(other.Msg(), "Ошибка при загрузке таблицы");
  // Searches the raw reply, so the internal message may not turn up in any other field either.
  EXPECT_EQ(other.raw.find("внутренняя"), std::string::npos);
}

TEST_F(ServiceTable, VersionTableChoosesTheEngine) {
  struct Case {
    std::string table;
    bool serviceEngine;
  } cases[] = {{"6280", true}, {"6270", true}, {"6260", false}};
  for (const auto& c : cases) {
    // Calls left from the previous table would make the emptiness checks below answer for the
    // wrong request.
    db_->ClearCalls();
    auto r = Post("620", c.table);
    EXPECT_EQ(r.Code(), 0) << c.table << " " << r.raw;
    // The query name reveals the engine: 6280 and 6270 must call getTableRowsService and not its
    // ver2, while 6260 must do the reverse.
    EXPECT_EQ(db_->Calls("getTableRowsService").empty(), !c.serviceEngine) << c.table;
    EXPECT_EQ(db_->Calls("getTableRowsService ver2").empty(), c.serviceEngine) << c.table;
  }
}

TEST_F(ServiceTable, PagesOverSpansAndLevels) {
  for (const std::string version : kBothVersions) {
    // Seven rows on pages of three: two full pages, then s7 alone on the third.
    struct Case {
      int page;
      std::vector<std::string> ids;
    } cases[] = {{1, {"s1", "s2", "s3"}}, {2, {"s4", "s5", "s6"}}, {3, {"s7"}}};
    for (const auto& c : cases) {
      auto r = Post("620", "6270", R"({"currentPage":)" + std::to_string(c.page) + R"(,"perPage":3})", version);
      ASSERT_EQ(r.Code(), 0) << r.raw;
      EXPECT_EQ(Ids(r), c.ids) << version << " page " << c.page;
      const auto& t = r.Result().as_object();
      // Four groups of level 1. Not counted: the level 2 rows and the level 1 rows whose group
      // count is not 1 (s1 and s4).
      EXPECT_EQ(Json(t.at("totalGroups")), "4");
      EXPECT_EQ(Json(t.at("totalRows")), "2");
      EXPECT_EQ(Json(t.at("fields").at(0).at("idprmt")), "\"6271\"");
    }
  }
  auto r = Post("620", "6270", R"({"currentPage":1,"perPage":3})");
  const auto& items = r.Result().at("items").as_array();
  EXPECT_EQ(Json(items.at(0).at("c1").at("rowspan")), "2");
  // The first row's c1 spans two rows, so the second row has no c1 key at all, not an empty cell.
  EXPECT_FALSE(items.at(1).as_object().contains("c1"));
  EXPECT_EQ(Json(items.at(0).at("c1").at("value")), "\"v7\"");
  // Page 9 lies beyond the third and last page, and the answer falls back to page 1.
  auto all = Post("620", "6270", R"({"currentPage":9,"perPage":3})");
  EXPECT_EQ(Json(all.Result().at("currentPage")), "1");
}

TEST_F(ServiceTable, CellChecksPerRow) {
  const std::string org = "a1000000-0000-4000-8000-000000000510";
  // The idOrg of the address must arrive as idGrown in every edit check below.
  auto plain = Post("620", "6280", R"({"currentPage":1,"perPage":10})", "/api/v2", "?idOrg=" + org);
  ASSERT_EQ(plain.Code(), 0) << plain.raw;
  EXPECT_EQ(Json(plain.Result().at("items").at(0).at("c1")),
            R"({"class":null,"readonly":false,"value":"первая"})");
  // "serv GetEdit" for every row, with the service, the row and the column.
  const auto edits = db_->Calls("serv GetEdit");
  // One call for each of the two rows inserted in SetUp, as only column 6281 is checked.
  ASSERT_EQ(edits.size(), 2u);
  for (const auto& call : edits) {
    auto args = boost::json::parse(call).as_object();
    EXPECT_EQ(Json(args.at("idServ")), "620") << call;
    EXPECT_EQ(Json(args.at("idcol")), "6281") << call;
    EXPECT_EQ(Json(args.at("idGrown")), "\"" + org + "\"") << call;
  }
  const auto decorations = db_->Calls("doc GetDecoration cells");
  ASSERT_EQ(decorations.size(), 2u);
  // The decoration check receives the row's values keyed by column id, here 6281 with the text of
  // the first row.
  EXPECT_NE(decorations[0].find(R"("6281": {"value": "первая"})"), std::string::npos) << decorations[0];

  // Reversing both answers shows that each reaches the cell: an edit right of false becomes
  // readonly true, and a decoration of true becomes the class.
  db_->ScriptResult("serv GetEdit", "false");
  db_->ScriptResult("doc GetDecoration cells", "true");
  auto checked = Post("620", "6280", R"({"currentPage":1,"perPage":10})");
  EXPECT_EQ(Json(checked.Result().at("items").at(1).at("c1")),
            R"({"class":"tarv-red","readonly":true,"value":"вторая"})");
}

class ServiceTableSmallPool : public ServiceTable {
protected:
  int MaxConns() const override { return 2; }
};

// Two requests that each held a connection while waiting for a second would block one another on a
// pool of two. Code 0 for all sixteen shows that none ends that way.
TEST_F(ServiceTableSmallPool, SixteenRequestsSideBySide) {
  std::vector<std::thread> calls;
  std::vector<Reply> replies(16);
  // Each thread writes only its own element, and the vector has its full size beforehand, so no
  // lock is needed. Odd requests go to 6270 and even ones to 6260, which mixes both engines.
  for (size_t i = 0; i < replies.size(); ++i)
    calls.emplace_back([&, i] { replies[i] = Post("620", i % 2 ? "6270" : "6260", R"({"currentPage":1,"perPage":3})"); });
  // All threads must have ended before the replies are read.
  for (auto& c : calls) c.join();
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].Code(), 0) << replies[i].raw;
    if (i % 2) EXPECT_EQ(Ids(replies[i]), (std::vector<std::string>{"s1", "s2", "s3"}));
  }
}

}  // namespace
}  // namespace tarvik::testing
