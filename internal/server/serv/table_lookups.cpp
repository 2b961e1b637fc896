// What the column step of a service table asks of the database, on the connections the engine
// holds: every call runs nested on one of them (common::ConnSource).

#include "internal/server/common/conn_source.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/serv/table_engine.h"

namespace tarvik::serv {
namespace {

// The workflow stage whose rights a service column has.

class DbLookups final : public TableLookups {
public:
  // ids is kept by reference, so the ServIds must outlive this object.
  DbLookups(const dbpg::Conn& loads, const dbpg::Conn& checks, const ServIds& ids)
      : loads_(loads), checks_(checks), ids_(ids) {}

  common::StateParam StateKDO(int64_t columnId) override {
    return common::GetStateParam(ids_.userId, ids_.orgId, ids_.servObj, common::kServiceStageId, columnId, loads_).value;
  }

  std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) override {
    return c.GetColumnNameService(defaultCaption, ids_.servId, ids_.userId, ids_.orgId, loads_);
  }

  // Runs the named text and reads its columns namecolumn and id_prmt. A failed connection and a
  // failed query both come back as kErrDatabase with the cause attached; no rows give an empty
  // list.
  global::Expected<std::vector<DynamicColumn>> DynamicColumns(std::string_view title, int64_t columnId) override {
    auto conn = loads_.Take();
    if (!conn) return global::Error(std::string(common::kErrDatabase), conn.error());
    dbpg::SqlContext ctx;
    ctx.IdPrmt = columnId;
    ctx.IdGrown = ids_.orgId;
    ctx.UserId = ids_.userId;
    ctx.IdServ = ids_.serv;
    // The user and the organisation are bound under two names each, so a text may use either;
    // id_serv is the service's number and idservobj its object.
    const dbpg::ParamMap params{{"id_serv", ids_.serv},     {"userid", ids_.userId}, {"userId", ids_.userId},
                                {"id_prmt", columnId},      {"idorg", ids_.orgId},   {"id_grown", ids_.orgId},
                                {"idservobj", ids_.servObj}};
    if (auto st = common::RunNamed(*conn, title, params, dbpg::QueryType::Select, &ctx); !st)
      return global::Error(std::string(common::kErrDatabase), st.error());
    std::vector<DynamicColumn> out;
    // Result rows are numbered from 1, so Count itself is included.
    for (int i = 1; i <= conn->Count; ++i) out.push_back({conn->Vls(i, "namecolumn"), conn->Vls(i, "id_prmt")});
    return out;
  }

  // A function name cannot be a bound parameter, so check becomes part of the text while the ids
  // are bound; idObj takes the service's id, not its object. The question goes to checks_, apart
  // from the loading calls.
  bool Check(std::string_view check) override {
    const std::string sql = "select " + std::string(check) +
                            "(jsonparamsave_build('idobj', :idObj, 'idgrown', :idGrown, 'userid', :userId, 'idprmt', "
                            ":idPrmt::text))";
    common::Question q;
    q.text = sql;
    q.params = {{"idObj", ids_.servId}, {"idGrown", ids_.orgId}, {"userId", ids_.userId}, {"idPrmt", ids_.tableId}};
    return common::AskFlag(q, checks_).value;
  }

  // The text is loaded here but not run: LinkTable puts it in brackets as the body of a lateral
  // join.
  std::string JoinText(std::string_view title) override {
    auto conn = loads_.Take();
    if (!conn) return {};
    dbpg::SqlContext ctx;
    ctx.UserId = ids_.userId;
    dbpg::GetSql(*conn, title, &ctx);
    return conn->Sql();
  }

  // A failure to take a connection is passed on as it is, without the kErrDatabase wrapper that
  // DynamicColumns adds.
  global::Expected<std::string> Body(std::string_view title) override {
    auto conn = loads_.Take();
    if (!conn) return conn.error();
    return dbpg::LoadBody(*conn, title);
  }

private:
  common::ConnSource loads_;
  common::ConnSource checks_;
  const ServIds& ids_;
};

}  // namespace

std::unique_ptr<TableLookups> ServDbLookups(const dbpg::Conn& loads, const dbpg::Conn& checks, const ServIds& ids) {
  return std::make_unique<DbLookups>(loads, checks, ids);
}

}  // namespace tarvik::serv
