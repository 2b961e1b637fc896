// The passes of a service's selection list.

#include "internal/server/serv/selection_list.h"

#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/selection_conditions.h"
#include "internal/server/doc/selection_passes.h"
#include "internal/server/doc/selection_sources.h"
#include "internal/server/serv/lookups.h"
#include "internal/server/serv/selection_list_sources.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kCreateTitle = "getlistdoc_create_serv";

// A text that fails to parse gives 0 rather than an error, so an empty id becomes 0 and "12"
// becomes 12.
int64_t DecimalOrZero(std::string_view text) {
  int64_t n = 0;
  return global::ParseInt64(text, n) == std::errc{} ? n : 0;
}

// A client sort column: "c" and the digits of its number; anything else orders by the source's
// marker alone.
bool IsSortColumn(std::string_view sortBy) {
  // "c12" passes; "c" alone is too short, and "name" or "c1x" fails on a character. The length
  // check also keeps the index and substr(1) within the text.
  if (sortBy.size() < 2 || sortBy[0] != 'c') return false;
  for (char ch : sortBy.substr(1))
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Gives the shared list passes what is particular to a service. doc::RunListPasses drives it, and
// the overrides work on one ServiceListCall held by reference, which must outlive the object.
class ServiceList final : public doc::ListOwner {
public:
  explicit ServiceList(ServiceListCall& call) : call_(call) {
    typedFields = false;
    writeBackEveryPass = false;
  }

  global::Status Configure(common::ConfigParam& config) override {
    // A cell picker is configured by its column: with id_col "57" on parameter 12, the
    // configuration of 57 is read. It is read on the second connection, leaving the statement on
    // the first untouched.
    const int64_t id = call_.list.IdCol.empty() ? call_.prmtId : call_.ColumnId();
    auto read = GetParamCP2(id, call_.aux);
    if (read.error) return *read.error;
    config = std::move(read.value);
    return {};
  }
  global::Expected<doc::ChosenSource> ChooseSource(common::ConfigParam& config) override {
    return ChooseServiceSource(call_, config);
  }
  doc::Wrapping Wrap(const common::ConfigParam& config, const doc::ChosenSource&, const dbpg::QuerySort& sort,
                     bool discovery) override {
    doc::Wrapping w;
    const doc::ListHolder holder{"object_relation_count_service",
                                 {{"id_serv", call_.servId, "::bigint"}, {"id_pers", call_.userId, "::uuid"}},
                                 call_.prmtId,
                                 call_.list.IdRow};
    doc::AddExclusion(w.where, call_.aux, config, holder);
    // The discovery pass leaves out the user's search, while the exclusion of held values and the
    // column filters apply in both kinds of pass.
    if (!discovery) doc::AddSearch(w.where, call_.list.Filter);
    // Every column is a cell object.
    const doc::ColumnTypeByName cells = [](std::string_view) { return std::string("jsonb"); };
    doc::AddColumnFilters(w.where, call_.list.CustomFilter, cells, cells);
    // A sort name that fails the check becomes empty instead of refusing the request.
    const std::string_view sortBy = IsSortColumn(call_.list.SortBy) ? std::string_view(call_.list.SortBy) : "";
    w.order = doc::ListOrder(sortBy, call_.list.SortDesc, sort, {});
    return w;
  }
  void BindStatement(dbpg::Conn& conn) override { BindService(call_, conn); }
  global::Status AddCreateButtons(const common::ConfigParam& config) override {
    // IdCol is the id of the configuration in use, which for a cell picker is read for the column,
    // while id_prmt below stays the parameter from the path.
    dbpg::SqlContext ctx;
    ctx.IdObjRltCnt = call_.list.IdRow;
    ctx.IdGrown = call_.idOrg;
    ctx.UserId = call_.userId;
    ctx.IdCol = config.IdPrmt;
    return doc::AddCreateButtons(call_.conn, kCreateTitle, ctx,
                                 {{"userid", call_.userId}, {"id_prmt", call_.prmtId}, {"id_serv", call_.idServ}},
                                 call_.list);
  }

private:
  ServiceListCall& call_;
};

}  // namespace

global::Status RunSelectionList(const std::string& idServ, const std::string& idPrmt, const std::string& idOrg,
                                common::SelectionList& list, const std::string& userId, bool all,
                                const std::string& databaseId, std::stop_token stop) {
  auto conns = dbpg::ReadConnections(std::move(stop), databaseId, 2);
  if (!conns) return conns.error();
  dbpg::Conn& conn = (*conns)[0];
  dbpg::Conn& aux = (*conns)[1];

  std::string range;
  // "57_3" leaves "57" in the list and "3" in range; "57" alone leaves the list as it is and range
  // empty. The split must come before the passes, because ColumnId converts the whole of IdCol.
  if (const auto parts = doc::ColumnParts(list.IdCol); parts.size() > 1) {
    range = std::string(parts[1]);
    list.IdCol = std::string(parts[0]);
  }
  // Service and parameter are kept both as numbers and as texts, since some statements bind one
  // form and some the other. The values are positional, so they must follow the field order of
  // ServiceListCall.
  ServiceListCall call{DecimalOrZero(idServ), DecimalOrZero(idPrmt), idServ, idPrmt, idOrg, userId,
                       std::move(range),      list,                  conn,   aux};
  ServiceList owner(call);
  return doc::RunListPasses(owner, conn, aux, list, userId, all);
}

}  // namespace tarvik::serv
