// The passes of a document's selection list.

#include "internal/server/common/named_query.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/selection_conditions.h"
#include "internal/server/doc/selection_lists.h"
#include "internal/server/doc/selection_sources.h"
#include "internal/server/doc/selection_steps.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kCreateTitle = "getlistdoc_create";

// The document's descriptor; a document without a row (not saved yet, or a service id of an
// info-decoding list) has an empty one.
global::Expected<common::ObjectInfo> DocumentInfo(std::string_view docId, const dbpg::Conn& held) {
  auto info = doc::GetParamOBJ(docId, common::ConnSource(held));
  if (info.error && info.error->Message() != common::kErrEmpty) return *info.error;
  if (info.error) return common::ObjectInfo{};
  return std::move(info.value);
}

// The conditions and the order of one pass (the exclusion, search and filters on meta).
struct Wrapping {
  ListConditions where;
  std::string order;
};

Wrapping Wrap(const common::ConfigParam& config, const common::SelectionListIds& ids,
              const common::SelectionList& list, const ChosenSource& source, const dbpg::QuerySort& sort,
              bool discovery, dbpg::Conn& meta) {
  Wrapping w;
  AddExclusion(w.where, meta, config, ids);
  // A discovery pass has no search array yet; it only learns the columns.
  if (!discovery) AddSearch(w.where, list.Filter);
  const std::string& title = source.title;
  const ColumnTypeByName typeOf = [&](std::string_view name) {
    return title.empty() ? std::string() : AskColumnType(meta, title, name);
  };
  const ColumnTypeByName emptyTest = [&](std::string_view name) { return AskColumnType(meta, title, name); };
  AddColumnFilters(w.where, list.CustomFilter, typeOf, emptyTest);
  ColumnAt at;
  if (!title.empty()) at = [&](int64_t n) { return AskColumnAt(meta, title, n); };
  w.order = ListOrder(list.SortBy, list.SortDesc, sort, at);
  return w;
}

}  // namespace

global::Status GetListAll(const common::ConfigParam& configIn, const common::SelectionListIds& ids,
                          common::SelectionList& list, const std::string& userId, bool all,
                          const std::string& databaseId, std::stop_token stop) {
  auto conns = dbpg::NewConnections(std::move(stop), databaseId, 2);
  if (!conns) return conns.error();
  dbpg::Conn& conn = (*conns)[0];
  dbpg::Conn& meta = (*conns)[1];
  auto doc = DocumentInfo(ids.IdObj, conn);
  if (!doc) return doc.error();

  const bool firstRun = list.FirstRun;
  bool discovery = false;
  common::ConfigParam config;
  ChosenSource source;
  ListResult result;
  for (int pass = 0; pass < 2; ++pass) {
    config = configIn;
    SourceCall call{config, ids, list, *doc, userId, conn, meta};
    auto chosen = ChooseSource(call);
    if (!chosen) return chosen.error();
    if (chosen->ended) return {};
    source = std::move(*chosen);

    ListMetadata m;
    if (!source.title.empty()) {
      m = ReadListMetadata(meta, source.title, pass == 0);
      discovery = m.discovery;
    }
    if (m.searchColumns.empty()) m.searchColumns = source.searchColumns;
    Wrapping w = Wrap(config, ids, list, source, conn.Sort, discovery, meta);

    std::string text = conn.Sql();
    conn.SetBuffer({});
    conn.Err.reset();
    std::string statement = ListStatement(m.selectList, SearchArrayText(m.searchColumns), text, w.where.text,
                                          w.order, discovery);
    for (auto& [name, value] : w.where.params) conn.SetParam(name, std::move(value));
    conn.SetParam("userId", userId);
    if (config.ManualReloadList && !source.title.empty() && firstRun) {
      if (auto st = ManualReloadStatement(meta, source.title, statement); !st) return st;
    }
    conn.Add(statement);
    auto run = RunListStatement(conn, RowsWanted{all, list.CurrentPage, list.PerPage});
    if (!run) return run.error();
    result = std::move(*run);
    list.Fields = ListFields(result, m.cache, true);
    if (!source.title.empty()) WriteBackColumns(meta, source.title, list.Fields);
    if (!(discovery && pass == 0)) break;
  }

  CountAndPage(list, result.count);
  FinishFirstRun(list, config);
  if (auto st = AddListRows(list, result, source.generated, all); !st) return st;

  const dbpg::SqlContext ctx = StandardContext(SourceCall{config, ids, list, *doc, userId, conn, meta});
  return AddCreateButtons(conn, kCreateTitle, ctx, {{"userid", userId}, {"id_prmt", ids.IdPrmt}}, list);
}

}  // namespace tarvik::doc
