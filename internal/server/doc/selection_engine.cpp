// The passes of a document's selection list.

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/selection_conditions.h"
#include "internal/server/doc/selection_lists.h"
#include "internal/server/doc/selection_passes.h"
#include "internal/server/doc/selection_sources.h"
#include "internal/server/doc/selection_steps.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kCreateTitle = "getlistdoc_create";

// The document's descriptor; a document without a row (not saved yet, or a service id of an
// info-decoding list) has an empty one.
global::Expected<common::ObjectInfo> DocumentInfo(std::string_view docId, const dbpg::Conn& held) {
  auto info = doc::GetParamOBJ(docId, common::ConnSource(held));
  // Only the kErrEmpty message counts as a missing row; any other failure ends the call, so a
  // failed read is not mistaken for an unsaved document.
  if (info.error && info.error->Message() != common::kErrEmpty) return *info.error;
  if (info.error) return common::ObjectInfo{};
  return std::move(info.value);
}

// The document's list: its configuration as the caller read it, its sources and held values.
class DocumentList final : public ListOwner {
public:
  // The constructor stores references only, so the arguments must outlive the owner; in GetListAll
  // they live in its own frame or its caller's until RunListPasses returns.
  DocumentList(const common::ConfigParam& config, const common::SelectionListIds& ids, common::SelectionList& list,
               const common::ObjectInfo& doc, const std::string& userId, dbpg::Conn& conn, dbpg::Conn& meta)
      : config_(config), ids_(ids), list_(list), doc_(doc), userId_(userId), conn_(conn), meta_(meta) {}

  global::Status Configure(common::ConfigParam& config) override {
    // A fresh copy for each pass, because the source step may edit it (QuerySelect,
    // ManualReloadList) and a second pass must start from the caller's values.
    config = config_;
    return {};
  }
  global::Expected<ChosenSource> ChooseSource(common::ConfigParam& config) override {
    SourceCall call{config, ids_, list_, doc_, userId_, conn_, meta_};
    return doc::ChooseSource(call);
  }
  Wrapping Wrap(const common::ConfigParam& config, const ChosenSource& source, const dbpg::QuerySort& sort,
                bool discovery) override {
    Wrapping w;
    // Queries here go over meta_: conn_ already holds the bound source text, which RunListPasses
    // reads only after this call.
    AddExclusion(w.where, meta_, config, DocumentHolder(ids_));
    // A discovery pass has no search array yet; it only learns the columns.
    if (!discovery) AddSearch(w.where, list_.Filter);
    const std::string& title = source.title;
    // A source without a title gets an empty type with no query; emptyTest asks even then.
    const ColumnTypeByName typeOf = [&](std::string_view name) {
      return title.empty() ? std::string() : AskColumnType(meta_, title, name);
    };
    const ColumnTypeByName emptyTest = [&](std::string_view name) { return AskColumnType(meta_, title, name); };
    AddColumnFilters(w.where, list_.CustomFilter, typeOf, emptyTest);
    ColumnAt at;
    // For a source without a title the function stays empty, so ListOrder must accept one that
    // cannot be called.
    if (!title.empty()) at = [&](int64_t n) { return AskColumnAt(meta_, title, n); };
    w.order = ListOrder(list_.SortBy, list_.SortDesc, sort, at);
    return w;
  }
  global::Status AddCreateButtons(const common::ConfigParam& config) override {
    // SourceCall takes a configuration it may change, while this one is const, so the context is
    // built over a copy.
    common::ConfigParam own = config;
    const dbpg::SqlContext ctx = StandardContext(SourceCall{own, ids_, list_, doc_, userId_, conn_, meta_});
    return doc::AddCreateButtons(conn_, kCreateTitle, ctx, {{"userid", userId_}, {"id_prmt", ids_.IdPrmt}}, list_);
  }

private:
  const common::ConfigParam& config_;
  const common::SelectionListIds& ids_;
  common::SelectionList& list_;
  const common::ObjectInfo& doc_;
  const std::string& userId_;
  dbpg::Conn& conn_;
  dbpg::Conn& meta_;
};

}  // namespace

global::Status GetListAll(const common::ConfigParam& configIn, const common::SelectionListIds& ids,
                          common::SelectionList& list, const std::string& userId, bool all,
                          const std::string& databaseId, std::stop_token stop) {
  auto conns = dbpg::ReadConnections(std::move(stop), databaseId, 2);
  if (!conns) return conns.error();
  dbpg::Conn& conn = (*conns)[0];
  dbpg::Conn& meta = (*conns)[1];
  // Runs on conn while no source is loaded there yet; during the passes its buffer belongs to the
  // source, and side questions go over meta.
  auto doc = DocumentInfo(ids.IdObj, conn);
  if (!doc) return doc.error();

  DocumentList owner(configIn, ids, list, *doc, userId, conn, meta);
  return RunListPasses(owner, conn, meta, list, userId, all);
}

}  // namespace tarvik::doc
