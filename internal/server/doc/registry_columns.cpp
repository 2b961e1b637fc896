/*
 * Reads, stores and resets the lists of shown and hidden columns of a registry class. Each handler
 * parses the class id and answers a bad one before it opens a connection. Saving and resetting are
 * built by two factories, Store and Reset, which take a SetKind for the personal or the common set
 * and bind their values through StoreParams. Reading runs the list text and sorts its rows into
 * the two lists of a Columns record.
 */
#include "internal/server/doc/registry_columns.h"

#include "internal/server/api/request/record.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/response/response.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
namespace {

using response::WithErrors;

constexpr std::string_view kListTitle = "Список колонок для реестра";
// The same bad idCls is answered in two wordings: this one when the columns are read, the next one
// when a set is stored or reset.
constexpr std::string_view kWrongClassOfList = "Неправильный идентификатор класса";
constexpr std::string_view kWrongClass = "Идентификатор класса должен быть числом";
constexpr std::string_view kChangeFailed = "Ошибка при изменении значения";

// A kind of set: its store text, whether it is the caller's own (the text then gets :userId) and
// what the answers say.
struct SetKind {
  // One text per kind serves both saving and resetting; the two differ only in the list values
  // bound. The handlers keep a copy of the SetKind, so its views must point at storage that lasts,
  // as the literals below do.
  std::string_view title;
  bool personal;
  std::string_view stored;
  std::string_view reset;
};

constexpr SetKind kPersonal{"Сохранение колонок реестра для каждого класса", true,
                            "Сохранение набора колонок для реестра выполнено успешно",
                            "Удаление набора колонок для реестра выполнено успешно"};
constexpr SetKind kCommon{"Сохранение общих колонок реестра для каждого класса", false,
                          "Сохранение общего набора колонок для реестра выполнено успешно",
                          "Удаление общего набора колонок для реестра выполнено успешно"};

using ColumnList = std::optional<std::vector<ColumnsItem>>;

// A list as the store texts take it: its JSON array without blanks, "null" when left out.
std::string ListJson(const ColumnList& list) {
  // A list that was sent empty becomes "[]" and one left out "null", so a store text can tell a
  // cleared list from a missing one.
  std::string out;
  if (auto st = global::JsonKind<ColumnList>::Write(out, list); !st) return "null";
  return out;
}

// What a store text gets: the class, the caller for a personal set, and each of the two lists
// under both of its names.
dbpg::ParamMap StoreParams(const SetKind& kind, int64_t classId, const std::string& userId, const std::string& shown,
                           const std::string& hidden) {
  dbpg::ParamMap p{{"id_cls", classId},      {"visiblecolumns", shown}, {"checked", shown},
                   {"hiddencolumns", hidden}, {"unchecked", hidden}};
  // A personal set binds six names, a common one five: the common text must not refer to :userId.
  if (kind.personal) p.emplace("userId", userId);
  return p;
}

httpserver::Handler Store(common::IProgram& program, SetKind kind) {
  const auto& config = program.Config();
  // The configuration is captured by reference, so it must outlive the handler; kind is copied.
  return [&config, kind](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const auto classId = ParseClassId(c);
    if (!classId) {
      response::ErrorWrongParams(c, kWrongClass);
      return;
    }
    // Decoded before connecting, so a malformed body costs no connection.
    auto set = global::DecodeRecordStrict<Columns>(c.Body());
    if (!set) {
      response::ErrorWrongJson(c);
      return;
    }
    auto conn = api::request::Connect(c, config);
    if (!conn) return;
    const auto params = StoreParams(kind, *classId, userId, ListJson(set->Checked), ListJson(set->Unchecked));
    if (auto st = common::RunNamed(*conn, kind.title, params, dbpg::QueryType::Detect); !st) {
      response::ErrorQuery(c, {response::WithMessage(std::string(kChangeFailed)), WithErrors({st.error()})});
      return;
    }
    response::Success(c, kind.stored);
  };
}

// A reset stores the empty set. It binds what storing {"checked": []} binds, so that a store
// text that reads any of the list names runs for a reset too.
httpserver::Handler Reset(SetKind kind) {
  return [kind](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const auto classId = ParseClassId(c);
    if (!classId) {
      response::ErrorWrongParams(c, kWrongClass);
      return;
    }
    // Opened by host alone, without the request's context that Store passes to Connect, so this
    // handler answers a failed connection itself.
    auto conn = dbpg::New(c.Host());
    if (!conn) {
      response::ErrorConnect(c);
      return;
    }
    const auto params = StoreParams(kind, *classId, userId, "[]", "null");
    if (auto st = common::RunNamed(*conn, kind.title, params, dbpg::QueryType::Detect); !st) {
      response::Error(c, kChangeFailed);
      return;
    }
    response::Success(c, kind.reset);
  };
}

}  // namespace

const global::JsonRecord<ColumnsItem>& ColumnsItem::JsonFields() {
  // Built once, on the first call, which C++ makes thread-safe; later calls return the same
  // object. The quoted names are the JSON keys clients see, so they can't follow a renamed member
  // freely.
  static const global::JsonRecord<ColumnsItem> r("ColumnsItem", {{"id", &ColumnsItem::Id},
                                                                 {"name", &ColumnsItem::Name},
                                                                 {"disabled", &ColumnsItem::Disabled}});
  return r;
}

const global::JsonRecord<Columns>& Columns::JsonFields() {
  static const global::JsonRecord<Columns> r("Columns", {{"checked", &Columns::Checked},
                                                         {"unchecked", &Columns::Unchecked}});
  return r;
}

// Any parse error, overflow included, gives nullopt and not 0, so callers can tell a bad id from
// class 0. "12" gives 12, "-5" gives -5 and "12a" gives nullopt; whether such a class exists is
// not checked here.
std::optional<int64_t> ParseClassId(const httpserver::Context& c) {
  int64_t id = 0;
  if (global::ParseInt64(c.Query("idCls"), id) != std::errc()) return std::nullopt;
  return id;
}

httpserver::Handler RegistryGetColumns(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    const auto classId = ParseClassId(c);
    if (!classId) {
      response::ErrorWrongParams(c, kWrongClassOfList);
      return;
    }
    auto conn = api::request::Connect(c, config);
    if (!conn) return;
    // An empty context: the text passes the database's processing and is wrapped as a sub-select.
    const dbpg::SqlContext none;
    if (auto st = common::RunNamed(*conn, kListTitle, {{"userId", userId}, {"id_cls", *classId}},
                                   dbpg::QueryType::Select, &none);
        !st) {
      response::ErrorQuery(c, {WithErrors({st.error()})});
      return;
    }
    // Both lists exist from the start: the loop dereferences them, and a result without rows is
    // answered with two empty lists instead of nulls.
    Columns set{std::vector<ColumnsItem>{}, std::vector<ColumnsItem>{}};
    for (int row = 1; row <= conn->Count; ++row) {
      // Only v equal to 1 puts a column in Checked. Rows with ids 10, 11, 12 and v 1, 0, 1 give
      // Checked 10, 12 and Unchecked 11. Appending keeps the row order, so the list text's own
      // ordering decides the order of the columns.
      ColumnsItem item{conn->Vli64(row, "id_prmt"), conn->Vls(row, "name"), conn->Vlb(row, "disabled")};
      (conn->Vli64(row, "v") == 1 ? *set.Checked : *set.Unchecked).push_back(std::move(item));
    }
    api::request::AnswerRecord(c, set);
  };
}

httpserver::Handler RegistrySaveColumns(common::IProgram& program) { return Store(program, kPersonal); }
httpserver::Handler RegistrySaveCommonColumns(common::IProgram& program) { return Store(program, kCommon); }
// The program stays unnamed because Reset reads no configuration.
httpserver::Handler RegistryDeleteColumns(common::IProgram&) { return Reset(kPersonal); }
httpserver::Handler RegistryDeleteCommonColumns(common::IProgram&) { return Reset(kCommon); }

}  // namespace tarvik::doc
