/*
 * Builds and runs a selection list for an owner in at most two passes. Each pass lets the owner
 * load its source on conn, wraps that text with the conditions and order, and runs the result; the
 * source title keys the column metadata read before the run and written after it. Only the last
 * result fills the rows.
 */
#include "internal/server/doc/selection_passes.h"

namespace tarvik::doc {

global::Status RunListPasses(ListOwner& owner, dbpg::Conn& conn, dbpg::Conn& meta, common::SelectionList& list,
                             const std::string& userId, bool all) {
  const bool firstRun = list.FirstRun;
  bool discovery = false;
  common::ConfigParam config;
  ChosenSource source;
  ListResult result;
  for (int pass = 0; pass < 2; ++pass) {
    if (auto st = owner.Configure(config); !st) return st;
    auto chosen = owner.ChooseSource(config);
    if (!chosen) return chosen.error();
    if (chosen->ended) return {};
    source = std::move(*chosen);

    ListMetadata m;
    if (!source.title.empty()) {
      m = ReadListMetadata(meta, source.title, pass == 0);
      discovery = m.discovery;
    }
    if (m.searchColumns.empty()) m.searchColumns = source.searchColumns;
    Wrapping w = owner.Wrap(config, source, conn.Sort, discovery);

    // Taken out before the buffer is emptied, as the source becomes the inner part of the
    // statement added below.
    std::string text = conn.Sql();
    conn.SetBuffer({});
    conn.Err.reset();
    std::string statement = ListStatement(m.selectList, SearchArrayText(m.searchColumns), text, w.where.text,
                                          w.order, discovery);
    for (auto& [name, value] : w.where.params) conn.SetParam(name, std::move(value));
    conn.SetParam("userId", userId);
    owner.BindStatement(conn);
    if (config.ManualReloadList && !source.title.empty() && firstRun) {
      if (auto st = ManualReloadStatement(meta, source.title, statement); !st) return st;
    }
    conn.Add(statement);
    auto run = RunListStatement(conn, RowsWanted{all, list.CurrentPage, list.PerPage});
    if (!run) return run.error();
    result = std::move(*run);
    list.Fields = ListFields(result, m.cache, owner.typedFields);
    if (!source.title.empty() && (pass == 0 || owner.writeBackEveryPass)) WriteBackColumns(meta, source.title, list.Fields);
    // Only a discovery first pass repeats: it wrote the title's columns above, so the second pass
    // can search them and fetch rows.
    if (!(discovery && pass == 0)) break;
  }

  CountAndPage(list, result.count);
  FinishFirstRun(list, config);
  if (auto st = AddListRows(list, result, source.generated, all); !st) return st;
  return owner.AddCreateButtons(config);
}

}  // namespace tarvik::doc
