// The requests a card makes while the user edits it, through both route tables with the real
// middlewares: dependent parameters (with the restore of the previous value), mentions and the
// tabs of a selection dialogue.

#include <gtest/gtest.h>

#include <functional>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {
namespace {

constexpr const char* kDoc = "ed170000-0000-4000-8000-00000000e001";
// The id_grown of kDoc's row. The handler looks it up and passes it on, since no request carries
// it.
constexpr const char* kOrg = "ed170000-0000-4000-8000-00000000e0a1";
constexpr const char* kParamFailed = "Ошибка при изменении параметра";
constexpr const char* kBadResult = "Некорректный json из процедуры обработки";

// Shared ground of the three fixtures below: a workspace holding one extra object row, kDoc of
// class 501. The tests judge a request twice, by the reply and by the arguments that the scripted
// database functions recorded.
class CardEdits : public WorkspaceTest {
protected:
  void SetUp() override {
    OpenWorkspace("card_edits");
    db_->Exec("insert into object (id_obj, id_cls, id_grown) values ($1, 501, $2)", {kDoc, kOrg});
  }
  // Wraps a JSON text under the document id as its only key, so Under("null") gives an object
  // whose one value is null. The text is pasted in unparsed and then compared with the raw reply,
  // so its keys must stand in the order the reply writes them.
  static std::string Under(const std::string& json) { return std::string(R"({")") + kDoc + R"(":)" + json + "}"; }
  // A function that was never called gives a JSON null, so a missing call fails the comparison
  // instead of reading back() of an empty list. Parsing the recorded text also makes the
  // comparison independent of key order.
  boost::json::value LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::value() : boost::json::parse(calls.back());
  }
};

// ---- dependent parameters ---------------------------------------------------------------------

class DependParam : public CardEdits {
protected:
  Reply Get(const std::string& doc = kDoc, const std::string& prmt = "77", const std::string& base = "/api/v2") {
    return As("GET", base + "/documents/" + doc + "/params/" + prmt + "/get-depend-param");
  }
};

// The calls are not cleared between the two versions, so the last check covers both: a refused
// document id never reaches the database function.
TEST_F(DependParam, TheDocumentIdIsCheckedFirst) {
  for (const auto& base : kBothVersions) {
    auto r = Get("x", "77", base);
    EXPECT_EQ(r.status, 422) << base;
    EXPECT_EQ(r.raw, R"({"code":4005,"msg":"Неправильный идентификатор документа"})") << base;
  }
  EXPECT_TRUE(db_->Calls("GetDependetParametr").empty());
}

// The parameter id is not checked for being a number: "7x" reaches the function as that same text.
// With nothing scripted, the reply carries null under the document id.
TEST_F(DependParam, TheDatabaseGetsTheDocumentAndTheParameterAsItCame) {
  for (const auto& base : kBothVersions) {
    auto r = Get(kDoc, "7x", base);
    EXPECT_EQ(r.raw, std::string(R"({"code":0,"result":)") + Under("null") + "}") << base;
    auto expected = boost::json::parse(std::string(R"({"id_prmt":"7x","id_grown":")") + kOrg + R"(","userId":")" +
                                       user_ + R"(","id_obj":")" + kDoc + R"("})");
    EXPECT_EQ(LastCall("GetDependetParametr"), expected) << base;
  }
}

// The id is a well-formed UUID, so it passes the format check that answers 422. The lookup of its
// row then fails with 4001, before the function is called.
TEST_F(DependParam, AnUnknownDocumentIsAFailedLookup) {
  auto r = Get("ed170000-0000-4000-8000-00000000eeee");
  EXPECT_EQ(r.Code(), 4001) << r.raw;
  EXPECT_EQ(r.Msg(), "Возникла ошибка при подключении к базе данных");
  EXPECT_TRUE(db_->Calls("GetDependetParametr").empty());
}

TEST_F(DependParam, TheAnswers) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string raw;
  };
  // Each raw text is compared byte for byte. An object comes back with its keys sorted at every
  // level, so the inner d, c is answered as c, d. An "error" key turns the reply into 4000 and
  // drops the other keys, and an answer that is no object becomes {}.
  const Case cases[] = {
      {"an object, only error read",
       [&] { db_->ScriptResult("GetDependetParametr", R"({"warning":"W","refreshMenu":true,"b":{"d":1,"c":2}})"); },
       R"({"code":0,"result":)" + Under(R"({"b":{"c":2,"d":1},"refreshMenu":true,"warning":"W"})") + "}"},
      {"no object", [&] { db_->ScriptResult("GetDependetParametr", "[1]"); },
       R"({"code":0,"result":)" + Under("{}") + "}"},
      {"error", [&] { db_->ScriptResult("GetDependetParametr", R"({"error":"E","x":1})"); },
       R"({"code":4000,"msg":"E"})"},
      // Non-text errors as ToString writes a decoded value.
      {"an integer as error", [&] { db_->ScriptResult("GetDependetParametr", R"({"error":12})"); },
       R"({"code":4000,"msg":"12"})"},
      {"a fraction as error", [&] { db_->ScriptResult("GetDependetParametr", R"({"error":7.5})"); },
       R"({"code":4000,"msg":"7.5000000000000000"})"},
      {"a flag as error", [&] { db_->ScriptResult("GetDependetParametr", R"({"error":true})"); },
       R"({"code":4000})"},
      {"another failure", [&] { db_->ScriptRaise("GetDependetParametr", "сбой", "42000"); },
       std::string(R"({"code":4000,"msg":")") + kParamFailed + R"("})"},
      {"a message, the restore's error",
       [&] {
         // Raised without a code of its own, the text counts as a message for the user and starts
         // the restore through pparam.save; the case above, raised with 42000, does not. An error
         // answered by the restore takes the place of M.
         db_->ScriptRaise("GetDependetParametr", "M");
         db_->ScriptResult("pparam.save", R"({"error":"R"})");
       },
       R"({"code":4000,"msg":"R"})"},
      {"a message, a failed restore",
       [&] {
         // When the restore itself fails, M is lost from the reply: the code is 4002 with the
         // fixed text, and the restore's raised text goes into the errors.
         db_->ScriptRaise("GetDependetParametr", "M");
         db_->ScriptRaise("pparam.save", "сбой", "42000");
       },
       std::string(R"({"code":4002,"msg":")") + kParamFailed + R"(","errors":["сбой"]})"},
      {"a message, a restore that answers NULL",
       [&] {
         // A restore that answers NULL is no failure. The message still comes with 2000, but with
         // an empty object instead of a previous value.
         db_->ScriptRaise("GetDependetParametr", "M");
         db_->ScriptNull("pparam.save");
       },
       R"({"code":2000,"msg":"M","result":)" + Under("{}") + "}"},
  };
  for (const auto& k : cases) {
    // Scripts stay in force until cleared, so the script of one case would otherwise answer in the
    // next. The calls are cleared for the check of pparam.save below.
    db_->ClearScripts();
    db_->ClearCalls();
    k.script();
    auto r = Get();
    EXPECT_EQ(r.raw, k.raw) << k.name;
    // The case's name steers this check: a name containing "message" marks a case in which the
    // restore is expected. A new case must be named with that in mind.
    if (std::string_view(k.name).find("message") == std::string_view::npos) {
      EXPECT_TRUE(db_->Calls("pparam.save").empty()) << k.name;
    }
  }
}

// The restore calls pparam.save with "oldValue" true and a null value, and what it answers is
// placed in the result. With nothing scripted that is null, hence params, 77, value null.
TEST_F(DependParam, AMessageRestoresThePreviousValue) {
  db_->ScriptRaise("GetDependetParametr", "Значение не подходит");
  for (const auto& base : kBothVersions) {
    // Without this the second version would find two recorded calls where exactly one is expected.
    db_->ClearCalls();
    auto r = Get(kDoc, "77", base);
    EXPECT_EQ(r.raw, R"({"code":2000,"msg":"Значение не подходит","result":)" +
                         Under(R"({"params":{"77":{"value":null}}})") + "}")
        << base;
    auto expected = boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                                       R"(","id_param":"77","id_row":"","id_col":"","value":null,"userId":")" + user_ +
                                       R"(","oldValue":true,"filter":"","customFilter":null,"columnFilter":null,)"
                                       R"("hardFilter":null,"rows":null})");
    auto calls = db_->Calls("pparam.save");
    ASSERT_EQ(calls.size(), 1u) << base;
    EXPECT_EQ(boost::json::parse(calls[0]), expected) << base;
  }
}

// ---- mentions ---------------------------------------------------------------------------------

class Mentions : public CardEdits {
protected:
  // The base must run first, because it opens the workspace that db_ and SetText work on.
  void SetUp() override {
    CardEdits::SetUp();
    // 150001 names "test mentions"; 150002 a text that does not exist; 17 "test mentions" too.
    db_->Exec(R"(insert into parameter (id_prmt, id_dct_type, config) values
      (150002, 14976, '{"queryselect":"нет такого текста"}'), (17, 14976, '{"queryselect":"test mentions"}'),
      (150003, 14976, '{"queryselect":"test mentions none"}'), (150004, 14976, '{}'))");
    // A text that runs but yields no row, for telling an empty outcome from a failed one.
    SetText("test mentions none", "select 'x' where false");
  }
  Reply Post(const std::string& body, const std::string& prmt = "150001", const std::string& doc = kDoc,
             const std::string& base = "/api/v2") {
    return As("POST", base + "/documents/" + doc + "/params/" + prmt + "/get-mentions", body);
  }
};

// Here the parameter id is bound as a number, 150001, unlike the text that the dependent
// parameters pass on. A null entry in the list is kept in the reply.
TEST_F(Mentions, WhatTheTextIsGiven) {
  for (const auto& base : kBothVersions) {
    db_->ScriptResult("test mentions", R"([{"name":"Орлов","id":"1"},null])");
    auto r = Post(R"({"search":"Ор","text":"a\u00a0b\u00a0"})", "150001", kDoc, base);
    EXPECT_EQ(r.raw, R"({"code":0,"result":[{"id":"1","name":"Орлов"},null]})") << base;
    auto expected = boost::json::parse(std::string(R"({"id_obj":")") + kDoc +
                                       R"(","id_prmt":150001,"search":"Ор","text":"ab","userid":")" + user_ + R"("})");
    EXPECT_EQ(LastCall("test mentions"), expected) << base;
  }
}

TEST_F(Mentions, TheColumnsConfigurationNamesTheText) {
  // 150002's own text does not exist: the column's configuration decides, the path's id is bound.
  auto r = Post(R"({"idCol":"17","search":"","text":""})", "150002");
  EXPECT_EQ(r.raw, R"({"code":0,"result":[]})");
  EXPECT_EQ(LastCall("test mentions").at("id_prmt"), 150002);
  // Without idCol the configuration of the path's own parameter decides, and the text it names
  // does not exist, so the same parameter now ends in 4002.
  auto own = Post(R"({"search":"","text":""})", "150002");
  EXPECT_EQ(own.Code(), 4002) << own.raw;
  EXPECT_EQ(own.Msg(), "Возникла ошибка при выполнении запроса");
}

TEST_F(Mentions, TheChecksAndTheFailures) {
  struct Case {
    const char* name;
    std::string prmt, doc, body;
    std::function<void()> script;
    int status;
    std::string raw;  // "" when only the code is compared
    int64_t code;
  };
  auto none = [] {};
  // Refusals of the request answer 422: 4005 for the path's ids, 4006 for the body. What goes
  // wrong after that answers 200 with its own code. The column id must be digits in a JSON string:
  // "17" works in the test above, while the number 17 is refused.
  const Case cases[] = {
      {"a document id that is no UUID", "150001", "x", "{}", none, 422,
       R"({"code":4005,"msg":"Неправильный идентификатор документа"})", 4005},
      {"a parameter id that is no number", "abc", kDoc, "{}", none, 422, "", 4005},
      {"a body that is no JSON", "150001", kDoc, "{x", none, 422, "", 4006},
      {"a column that is no number", "150001", kDoc, R"({"idCol":"x"})", none, 422, "", 4006},
      {"a column that is a JSON number", "150001", kDoc, R"({"idCol":17})", none, 422, "", 4006},
      {"no row", "150003", kDoc, "{}", none, 200, R"({"code":0,"result":[]})", 0},
      {"NULL", "150001", kDoc, "{}", [&] { db_->ScriptNull("test mentions"); }, 200, R"({"code":0,"result":[]})", 0},
      {"an object", "150001", kDoc, "{}", [&] { db_->ScriptResult("test mentions", "{}"); }, 200,
       std::string(R"({"code":4000,"msg":")") + kBadResult + R"("})", 4000},
      {"a list of numbers", "150001", kDoc, "{}", [&] { db_->ScriptResult("test mentions", "[1]"); }, 200,
       std::string(R"({"code":4000,"msg":")") + kBadResult + R"("})", 4000},
      {"the text fails", "150001", kDoc, "{}", [&] { db_->ScriptRaise("test mentions", "сбой", "42000"); }, 200, "",
       4002},
      {"a configuration without a text", "150004", kDoc, "{}", none, 200, "", 4002},
  };
  for (const auto& k : cases) {
    // Removes the NULL, object or raise scripted by the case before, which would still answer for
    // this one.
    db_->ClearScripts();
    k.script();
    auto r = Post(k.body, k.prmt, k.doc);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << r.raw;
    if (!k.raw.empty()) {
      EXPECT_EQ(r.raw, k.raw) << k.name;
    }
  }
  // The table compares only status and code for this case; the message and the single error entry
  // are checked here.
  auto wrongPrmt = Post("{}", "abc");
  EXPECT_EQ(wrongPrmt.Msg(), "Переданы неверные параметры");
  EXPECT_EQ(wrongPrmt.Errors().size(), 1u);
}

// ---- selection tabs ---------------------------------------------------------------------------

class Tabs : public CardEdits {
protected:
  Reply Post(const std::string& body, const std::string& base = "/api/v2") {
    return As("POST", base + "/doc/getTabs", body);
  }
  // The document is named in the body, not in the path, and "D" and "R" pass although they are no
  // UUIDs. The value member is not among the arguments the text gets.
  static constexpr const char* kBody = R"({"id_obj":"D","id_param":"501","id_row":"R","id_col":"17","value":1})";
};

// A tab is cut down to id and title: extra is dropped and a missing title becomes "". On the way
// in, id_param is handed over under the name id_prmt.
TEST_F(Tabs, TheListAndWhatTheTextIsGiven) {
  for (const auto& base : kBothVersions) {
    db_->ScriptResult("Список вкладок для списков выбора", R"([{"title":"Все","id":"all","extra":1},{"id":"my"}])");
    auto r = Post(kBody, base);
    EXPECT_EQ(r.raw, R"({"code":0,"result":[{"id":"all","title":"Все"},{"id":"my","title":""}]})") << base;
    auto expected = boost::json::parse(R"({"id_prmt":"501","id_obj":"D","id_row":"R","id_col":"17","userid":")" +
                                       user_ + R"("})");
    EXPECT_EQ(LastCall("Список вкладок для списков выбора"), expected) << base;
  }
}

TEST_F(Tabs, TheFailures) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void()> script;
    int status;
    int64_t code;
    std::string msg;
    size_t errors;
  };
  const std::string title = "Список вкладок для списков выбора";
  // NULL counts as an empty list, while an object or a tab whose id is a number is a bad result,
  // 4000. Only a text that raises gives 4002.
  const Case cases[] = {
      {"a body that is no JSON", "{x", [] {}, 422, 4006, "Предоставлен недопустимый json", 1},
      {"NULL", kBody, [&] { db_->ScriptNull(title); }, 200, 0, "", 0},
      {"a tab of numbers", kBody, [&] { db_->ScriptResult(title, R"([{"id":5}])"); }, 200, 4000, kBadResult, 1},
      {"an object", kBody, [&] { db_->ScriptResult(title, R"({"id":"a"})"); }, 200, 4000, kBadResult, 1},
      {"the text fails", kBody, [&] { db_->ScriptRaise(title, "сбой", "42000"); }, 200, 4002,
       "Ошибка при получении списка вкладок", 1},
  };
  for (const auto& k : cases) {
    db_->ClearScripts();
    k.script();
    auto r = Post(k.body);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.Code(), k.code) << k.name << " " << r.raw;
    EXPECT_EQ(r.Msg(), k.msg) << k.name;
    EXPECT_EQ(r.Errors().size(), k.errors) << k.name;
    if (k.code == 0) {
      EXPECT_EQ(r.raw, R"({"code":0,"result":[]})") << k.name;
    }
  }
}

}  // namespace
}  // namespace tarvik::testing
