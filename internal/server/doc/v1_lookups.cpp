/*
 * Answers the questions of the table build from one held connection. Statements run here directly
 * use a nested connection, which leaves the held one's buffer untouched, and pass failures back as
 * errors. The yes/no questions for cells and menus share one FlagAnswers, so they can be noted
 * during a pass, asked together and then answered from what was kept. Once a stop is requested,
 * these questions answer no without asking, and Edit reports an error.
 */
#include "internal/server/doc/v1_lookups.h"

#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/param_config.h"
#include "internal/server/common/flag_answers.h"
#include "internal/server/doc/predicates.h"

namespace tarvik::doc {
namespace {

// The order by gives DynamicColumns the order it promises; ord itself is not copied into the rows.
constexpr std::string_view kDynamicColumnsSql =
    "select orcc.id_obj, orcc.description, orcc.id_dct_type, attr_prmt, config, ord, id from "
    "object_relation_count_columns orcc where id_obj_own = :id_obj and id_prmt_own = :id_prmt order by ord";

class DbLookups final : public V1Lookups {
public:
  // Keeps references to the connection and the ids, so both must outlive this object.
  DbLookups(const dbpg::Conn& held, const V1Ids& ids, std::stop_token stop)
      : held_(held), ids_(ids), stop_(std::move(stop)) {}

  std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) override {
    return c.GetColumnName(defaultCaption, ids_.docId, held_);
  }

  // The error part of the result is dropped; the caller sees only the flags.
  common::StateParam StateKDO(int64_t columnId) override {
    return GetStateParam(ids_.userId, ids_.obj.id_grown, ids_.obj.id_obj, ids_.obj.id_stage, columnId, held_).value;
  }

  global::Result<bool> Edit(const dbpg::SqlContext& c) override {
    // Cancellation comes with an error, so the caller can tell it from a plain refusal.
    if (stop_.stop_requested()) return {false, global::Error("выполнение запроса отменено")};
    return GetEdit(c, held_);
  }

  // Loads the text without running it and returns what stands in the nested connection's buffer.
  // GetSql reports trouble through Err, hence the check by hand.
  global::Expected<std::string> JoinText(std::string_view title) override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    dbpg::SqlContext ctx;
    ctx.UserId = ids_.userId;
    dbpg::GetSql(*conn, title, &ctx);
    if (conn->Err) return *conn->Err;
    return conn->Sql();
  }

  global::Expected<std::vector<DynamicFillRow>> ColumnDynamicFilling(std::string_view title,
                                                                     int64_t columnId) override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    dbpg::SqlContext ctx;
    ctx.IdObj = ids_.docId;
    ctx.IdPrmt = columnId;
    ctx.IdGrown = ids_.obj.id_grown;
    ctx.UserId = ids_.userId;
    dbpg::GetSql(*conn, title, &ctx);
    // The values are bound as parameters in addition to the context, with the user id under both
    // spellings that a text may use.
    conn->SetParam("id_obj", ids_.docId);
    conn->SetParam("userid", ids_.userId);
    conn->SetParam("userId", ids_.userId);
    conn->SetParam("id_prmt", columnId);
    conn->SetParam("idorg", ids_.idOrg);
    conn->SetParam("id_grown", ids_.idOrg);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
    std::vector<DynamicFillRow> rows;
    // Rows are numbered from 1, so the loop includes Count.
    for (int i = 1; i <= conn->Count; ++i) rows.push_back({conn->Vls(i, "id_prmt"), conn->Vls(i, "namecolumn")});
    return rows;
  }

  global::Expected<std::string> NamedBody(std::string_view title) override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    auto body = dbpg::LoadBody(*conn, title);
    // A missing text is told from a real failure by its message, so the comparison must stay in
    // step with what LoadBody reports. It becomes an empty body, while other errors pass through.
    if (!body && body.error().Message() == dbpg::kNoText) return std::string();
    return body;
  }

  global::Expected<std::optional<std::string>> FirstText(std::string_view title,
                                                         const dbpg::ParamMap& params) override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    dbpg::GetSql(*conn, title);
    for (const auto& [name, value] : params) conn->SetParam(name, value);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
    // No rows is an answer, not an error. A null, unreadable or non-text cell ends the same way
    // below, as nullopt.
    if (conn->Count == 0) return std::optional<std::string>();
    auto cell = conn->Vl(1, 1);
    const auto* text = cell ? std::get_if<std::string>(&cell->v) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  global::Result<common::ConfigParam> ParamConfig(int64_t prmtId) override { return GetParamCP(prmtId, held_); }

  global::Expected<std::vector<DynamicColumnRow>> DynamicColumns() override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    conn->Add(kDynamicColumnsSql);
    conn->SetParam("id_obj", ids_.docId);
    conn->SetParam("id_prmt", ids_.tableId);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
    std::vector<DynamicColumnRow> rows;
    rows.reserve(static_cast<size_t>(conn->Count));
    for (int i = 1; i <= conn->Count; ++i)
      rows.push_back({conn->Vls(i, "id_obj"), conn->Vls(i, "description"), conn->Vli64(i, "id_dct_type"),
                      conn->Vls(i, "attr_prmt"), conn->Vls(i, "config"), conn->Vls(i, "id")});
    return rows;
  }

  // The caller supplies the whole statement; only id_obj is bound, to the given document rather
  // than the call's own.
  global::Expected<std::string> DynamicCaption(const std::string& sql, const std::string& idObj) override {
    auto conn = held_.Nested();
    if (!conn) return conn.error();
    conn->Add(sql);
    conn->SetParam("id_obj", idObj);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) return st.error();
    return conn->Vls(1, 1);
  }

  // Turns a result that carries value and error side by side into one that holds either, so a
  // partial list is not handed on with an error.
  global::Expected<std::vector<common::TypeASP>> ParamDoc() override {
    auto r = common::GetParamDoc(ids_.userId, ids_.docId, ids_.obj.id_grown, ids_.obj.id_obj, ids_.obj.id_cls,
                                 ids_.tableId, held_);
    if (r.error) return *r.error;
    return std::move(r.value);
  }

  // The second argument of Answer is the guess used while collecting: no for a right, since a yes
  // could lead to further questions.
  bool Right(CellRight right, const dbpg::SqlContext& c) override {
    if (stop_.stop_requested()) return false;
    return answers_.Answer(CellQuestion(RightTitle(right), c), false, held_);
  }

  // Once the client has gone the page is never written: nothing more is asked.
  bool Decoration(const dbpg::SqlContext& c, std::string_view condition, const boost::json::object& post) override {
    // Returns no here, although the guess while collecting is yes.
    if (stop_.stop_requested()) return false;
    return answers_.Answer(DecorationCellsQuestion(c, condition, post), true, held_);
  }

  bool Check(const std::string& sql, const dbpg::ParamMap& params) override {
    if (stop_.stop_requested()) return false;
    // Has no title, because the statement text is passed directly; the title stays empty and sql
    // fills the last member.
    return answers_.Answer({{}, params, dbpg::QueryType::Select, sql}, false, held_);
  }

  void Collect(bool on) override { answers_.collecting = on; }
  // After a stop this reports that nothing was noted, which lets a caller that repeats rounds
  // until then finish.
  bool AskNoted() override { return !stop_.stop_requested() && answers_.AskNoted(held_); }

private:
  // The switch has no default, so compilers that check enum switches can point out a new right
  // without a title. The empty return covers values outside the enum.
  static std::string_view RightTitle(CellRight right) {
    switch (right) {
      case CellRight::Visible: return kGetVisibleCell;
      case CellRight::ExecutionEdit: return kGetExecutionEdit;
      case CellRight::Edit: return kGetEdit;
      case CellRight::Background: return kGetBackgroundEdit;
      case CellRight::LineThrough: return kGetTextDecorationLineThrough;
      case CellRight::EditPredefined: return kGetEditPredefinedObject;
    }
    return {};
  }

  const dbpg::Conn& held_;
  const V1Ids& ids_;
  std::stop_token stop_;
  // Shared by Right, Decoration and Check, and kept as long as this object, so a right changed in
  // the database during the build is not seen for a question already answered.
  common::FlagAnswers answers_;
};

}  // namespace

// The caller owns the returned object, but must keep held and ids alive for as long as it is used.
std::unique_ptr<V1Lookups> V1DbLookups(const dbpg::Conn& held, const V1Ids& ids, std::stop_token stop) {
  return std::make_unique<DbLookups>(held, ids, std::move(stop));
}

}  // namespace tarvik::doc
