// The answer stage on the engine's held connections, and the whole engine in one call.

#include "internal/server/common/conn_source.h"
#include "internal/server/common/named_query.h"
#include "internal/server/serv/table_answer.h"
#include "internal/server/serv/table_engine.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kHeaderSql =
    "select pglobal.multi_level_header_serv_4(:idprmt, :jscolumn, :idgrown, :userid)";
// Follows the check's name and forms its single argument from five bound values; the other fields
// are fixed nulls, except oldvalue, which is false.
constexpr std::string_view kMenuCheckArgs =
    "(jsonparamsave_build(idobj=>:idObj::text, idprmt=>:idPrmt::int8, vvl=>null::text, tblprmt=>null::text, "
    "attrprmt=>null::text, iddcttype=>null::int8, idrow=>null::text, idcol=>:idcol::int8, idgrown=>:idGrown::text, "
    "userid=>:userId::text, idprmtserv=>null::int8, rangeid=>null::int8, vvlsave=>null::text, oldvalue=>false::bool, "
    "postdata=>null::jsonb, vvlold=>null::text, dopparam=>null::jsonb))";

// Holds references to the engine's header connection, ids and table configuration, so it must not
// outlive the engine; newDoc is its own copy.
class DbAnswer final : public AnswerLookups {
public:
  DbAnswer(ServTableEngine& e, std::string newDoc)
      : loads_(e.Loads()), header_(e.Header()), ids_(e.Ids()), config_(e.TableConfig()), newDoc_(std::move(newDoc)) {}

  bool MenuCheck(std::string_view check, int64_t columnId) override {
    // The check is a function name of the column's stored configuration.
    const std::string sql = "select " + std::string(check) + std::string(kMenuCheckArgs);
    common::Question q;
    q.text = sql;
    q.params = {{"idObj", newDoc_},
                {"idPrmt", ids_.tableId},
                {"idcol", columnId},
                {"idGrown", ids_.orgId},
                {"userId", ids_.userId}};
    return common::AskFlag(q, loads_).value;
  }

  // Of the four lookups this alone can return an error, which ends the answer; the others come
  // down to a yes or a no.
  global::Expected<std::string> Header(std::string_view keys) override {
    header_.Add(kHeaderSql);
    header_.SetParam("idprmt", config_.IdPrmt);
    header_.SetParam("jscolumn", std::string(keys));
    header_.SetParam("idgrown", ids_.orgId);
    header_.SetParam("userid", ids_.userId);
    if (auto st = header_.Query(); !st) return st.error();
    // No row, or a first cell that is not text, gives an empty header text and not an error.
    if (header_.Count == 0) return std::string();
    auto cell = header_.Vl(1, 1);
    const auto* text = cell ? std::get_if<std::string>(&cell->v) : nullptr;
    return text ? *text : std::string();
  }

  bool Edit(const common::CellContext& c) override { return common::GetEditServV2(c, loads_).value; }

  bool Decoration(const common::CellContext& c, std::string_view condition,
                  const boost::json::object& postdata) override {
    return common::GetDecorationCells(c, condition, postdata, loads_).value;
  }

private:
  common::ConnSource loads_;
  dbpg::Conn& header_;
  const ServIds& ids_;
  const common::ConfigParam& config_;
  std::string newDoc_;
};

}  // namespace

std::unique_ptr<AnswerLookups> ServAnswerDb(ServTableEngine& engine, std::string_view newDoc) {
  return std::make_unique<DbAnswer>(engine, std::string(newDoc));
}

// The order is fixed: FillRows places cells by the column list FillFields returns. result and db
// are locals that both calls borrow, so they have to last until FillRows is done.
global::Status FillAnswer(ServTableEngine& engine, common::Table& t) {
  t.Composition = {};
  t.Fields.clear();
  auto result = doc::ResultOf(engine.Result());
  const AnswerInput in{*result, engine.Query(), engine.TableConfig(), engine.Ids()};
  auto db = ServAnswerDb(engine, t.NewDoc);
  auto columns = FillFields(in, t, *db);
  if (!columns) return columns.error();
  return FillRows(in, *columns, engine.All(), t, *db);
}

// An engine error goes straight back, while an engine that did not run is a success with the table
// as it stands. The engine stays owned here to the end, since the answer still reads its result
// and queries on its connections.
global::Status GetServTable(std::string_view userId, common::Table& table, std::string_view extraWhere, bool all,
                            const doc::TableRequest& request) {
  auto engine = RunTableStatement(userId, table, extraWhere, all, request);
  if (!engine) return engine.error();
  if (!(*engine)->Ran()) return {};
  return FillAnswer(**engine, table);
}

}  // namespace tarvik::serv
