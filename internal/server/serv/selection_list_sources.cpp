/*
 * Chooses the statement that fills a service's selection list and leaves it, with its parameters,
 * on call.conn. ChooseServiceSource picks one branch from the configuration and the request, and
 * the helper of that branch loads a text and binds it. Some texts are case texts: they are run
 * first, and their result names the title that is loaded in their place. Loading therefore always
 * precedes binding, and both are repeated after a case step. The chosen title and the settings for
 * a generated query go back in ChosenSource.
 */
#include "internal/server/serv/selection_list_sources.h"

#include <boost/json/serialize.hpp>

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/selection_sources.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

constexpr std::string_view kPrintForms = "формат печатных форм";
constexpr std::string_view kOperators = "Список операторов";
constexpr std::string_view kOperators2 = "Список операторов 2";
constexpr std::string_view kComposite = "Composite выбор из взнп serv";
constexpr std::string_view kAddMenu = "Запрос для buttonAddMenuService";
constexpr std::string_view kDictionary = "Выбор по словарю для сервиса";

// The attributes in object of the root classes' own parameters (no owner, not a class link),
// one row per lower-cased storage table and attribute, joined to the service's parameter that
// stores it (none: id_prmt is NULL), in that parameter's order.
constexpr std::string_view kAttributes = R"(with s as (
  select string_agg(id_prmt::text, ',') id_prmt, string_agg(name, ',') as name, tbl_prmt, attr_prmt
    from (select p.id_prmt, name, lower(tbl_prmt) tbl_prmt, lower(attr_prmt) attr_prmt, id_dct_type
            from p_serv p
           where id_cls in (:idClsOwn) and id_prmt_own is null and lower(tbl_prmt) = 'object'
             and id_dct_type != 14962) d
   group by tbl_prmt, attr_prmt)
select p.id_prmt, (string_to_array(s.name, ','))[1] as name, s.tbl_prmt, s.attr_prmt, p.id_dct_type,
       p.config::text as opt
  from s left join parameter p on (p.id_prmt = any (string_to_array(s.id_prmt, ',')::bigint[])
                                   and p.id_serv = (:id_serv)::bigint and p.attr_prmt = s.attr_prmt
                                   and p.tbl_prmt = s.tbl_prmt)
 order by p.ord, s.attr_prmt)";

// Puts the titled text on call.conn and binds it. A second call replaces the first one's title in
// out, so after a case step out names the text that will really run.
void Load(ServiceListCall& call, std::string_view title, doc::ChosenSource& out, bool withColumn) {
  const dbpg::SqlContext ctx = ServiceContext(call);
  dbpg::GetSql(call.conn, title, &ctx);
  BindService(call, call.conn);
  // ColumnId is bound for texts that are loaded with a column; the others get no id_col from here.
  if (withColumn) call.conn.SetParam("id_col", call.ColumnId());
  out.title = std::string(title);
}

// The "=case" step: the loaded text is run, and the title it names is loaded instead.
global::Status CaseStep(ServiceListCall& call, doc::ChosenSource& out, bool withColumn) {
  // The case text must already be loaded and bound on call.conn. The named text is loaded with the
  // same withColumn, so id_col is bound for both or for neither.
  auto title = doc::RunCaseText(call.conn);
  if (!title) return title.error();
  Load(call, *title, out, withColumn);
  return {};
}

// The range cut from id_col chooses the list: "57_1" gives the first operator list, "57_3" the
// second, and another or empty range the composite values of the column. QuerySelect is not loaded
// here; it decides whether the loaded text is treated as a case text.
global::Status Operators(ServiceListCall& call, const common::ConfigParam& config, doc::ChosenSource& out) {
  const bool caseText = doc::IsCaseTitle(config.QuerySelect);
  if (call.range == "1" || call.range == "3") {
    Load(call, call.range == "1" ? kOperators : kOperators2, out, false);
    return caseText ? CaseStep(call, out, false) : global::Status{};
  }
  Load(call, kComposite, out, true);
  return caseText ? CaseStep(call, out, true) : global::Status{};
}

global::Status Composite(ServiceListCall& call, const common::ConfigParam& config, doc::ChosenSource& out) {
  // An empty QuerySelect falls back to the default title. The case check below looks at
  // QuerySelect itself, so that default is loaded and left to run as the list.
  const std::string title = config.QuerySelect.empty() ? std::string(kComposite) : config.QuerySelect;
  Load(call, title, out, true);
  if (!doc::IsCaseTitle(config.QuerySelect)) return {};
  if (auto st = call.conn.Exec(dbpg::QueryType::Select); !st) return st;
  // The text is loaded and bound again before the second try. A failed run returns at once, so the
  // repeat happens only for a result without rows.
  if (call.conn.Count == 0) {
    // Asked once more; its first cell then names the title.
    Load(call, title, out, true);
    if (auto st = call.conn.Exec(dbpg::QueryType::Select); !st) return st;
  }
  const std::string named = call.conn.Count > 0 ? call.conn.Vls(1, 1) : std::string();
  // The named text is loaded without id_col, unlike the case text before it.
  Load(call, named, out, false);
  return {};
}

global::Status QueryList(ServiceListCall& call, const common::ConfigParam& config) {
  // The query list is found by the configuration's own id, not by the parameter from the path. The
  // title in out is left unset, as no titled text is involved.
  if (auto st = doc::LoadQueryList(call.conn, config.IdPrmt); !st) return st;
  BindService(call, call.conn);
  return {};
}

// The add menu's text binds the parameter as text and knows no row.
void BindAddMenu(const ServiceListCall& call) {
  call.conn.SetParam("id_serv", call.servId);
  call.conn.SetParam("id_prmt", call.idPrmt);
  call.conn.SetParam("id_grown", call.idOrg);
  call.conn.SetParam("userid", call.userId);
}

global::Status AddMenu(ServiceListCall& call, common::ConfigParam& config, doc::ChosenSource& out) {
  dbpg::SqlContext ctx = ServiceContext(call);
  // The row is cleared from the context, and BindAddMenu binds none, so the text and its
  // parameters agree.
  ctx.IdObjRltCnt.clear();
  dbpg::GetSql(call.conn, kAddMenu, &ctx);
  BindAddMenu(call);
  // Bound for the first text alone: that one finds the title for the pressed button, and the text
  // it names gets just the common parameters.
  call.conn.SetParam("buttonAdd", call.list.ButtonAddId);
  auto title = doc::RunCaseText(call.conn);
  if (!title) return title.error();
  dbpg::GetSql(call.conn, *title, &ctx);
  BindAddMenu(call);
  out.title = *title;
  // The first item with the button's id passes its reload setting to config; if none matches,
  // config keeps its own.
  for (const auto& item : config.ButtonAddMenu)
    if (item.Id == call.list.ButtonAddId) {
      config.ManualReloadList = item.ManualReloadList;
      break;
    }
  return {};
}

global::Status Titled(ServiceListCall& call, const std::string& title, doc::ChosenSource& out) {
  // The title decides by itself whether a case step follows; id_col is bound in neither step.
  Load(call, title, out, false);
  return doc::IsCaseTitle(title) ? CaseStep(call, out, false) : global::Status{};
}

// The title of a pick list: the tab's at the 1-based position "tabId" (none when no tab is
// there), the context menu item's, or "queryselect".
std::string PickTitle(const ServiceListCall& call, common::ConfigParam& config) {
  // A tab goes before a menu item, and a menu item before "queryselect". A tab id sent for a
  // configuration without tabs is passed over.
  if (!config.Tabs.empty() && !call.list.IdTab.empty()) {
    int64_t n = 0;
    // With three tabs, "2" takes Tabs[1], while "0", "4" or a text that is not a number gives an
    // empty title. The range check must precede the subtraction and the index below.
    if (global::ParseInt64(call.list.IdTab, n) != std::errc{} || n < 1 || n > int64_t(config.Tabs.size())) return {};
    const auto& tab = config.Tabs[size_t(n - 1)];
    // The tab's reload setting replaces the one in config, which is why config is not const here.
    config.ManualReloadList = tab.ManualReloadList;
    return tab.QuerySelect;
  }
  if (!call.list.IdMenu.empty()) {
    const auto it = config.ContextMenu.find(call.list.IdMenu);
    // An unknown menu item gives an empty title rather than falling back to "queryselect".
    return it == config.ContextMenu.end() ? std::string() : it->second.QuerySelect;
  }
  return config.QuerySelect;
}

global::Status Generated(ServiceListCall& call, const common::ConfigParam& config, doc::ChosenSource& out) {
  doc::GeneratedQuery q;
  q.attributes = kAttributes;
  // The attribute query runs on the aux connection, so the service is bound there. The text form
  // of the id fits, as the query casts it to bigint.
  q.bindClass = [&call](dbpg::Conn& aux, int64_t) { aux.SetParam("id_serv", call.idServ); };
  q.attributeFailureFails = false;
  q.grown = call.idOrg;
  q.faceGrown = false;
  q.faceObjects = true;
  return doc::GeneratedSource(q, config, call.conn, call.aux, out);
}

// Does not use BindService: the dictionary text gets two parameters, and the organisation and user
// reach it through the context. id_col is the configuration's id, so it is bound even when the
// request names no column.
void Dictionary(ServiceListCall& call, const common::ConfigParam& config, doc::ChosenSource& out) {
  dbpg::SqlContext ctx;
  ctx.IdPrmt = call.prmtId;
  ctx.IdGrown = call.idOrg;
  ctx.UserId = call.userId;
  ctx.IdCol = config.IdPrmt;
  dbpg::GetSql(call.conn, kDictionary, &ctx);
  call.conn.SetParam("id_prmt", call.idPrmt);
  call.conn.SetParam("id_col", config.IdPrmt);
  out.title = std::string(kDictionary);
}

}  // namespace

// Converts the whole text, so the range must already have been cut off.
int64_t ServiceListCall::ColumnId() const { return global::ToInt64(list.IdCol); }

// IdCol stays unset in this context; texts that need the column get it as a bound parameter from
// Load.
dbpg::SqlContext ServiceContext(const ServiceListCall& call) {
  dbpg::SqlContext ctx;
  ctx.IdServ = call.servId;
  ctx.IdPrmt = call.prmtId;
  ctx.IdObjRltCnt = call.list.IdRow;
  ctx.IdGrown = call.idOrg;
  ctx.UserId = call.userId;
  return ctx;
}

void BindService(const ServiceListCall& call, dbpg::Conn& conn) {
  conn.SetParam("id_serv", call.servId);
  conn.SetParam("id_prmt", call.prmtId);
  // Empty when id_col came without a range, and bound all the same. The siblings below go in as
  // JSON text.
  conn.SetParam("id_range", call.range);
  conn.SetParam("id_obj_rlt_cnt", call.list.IdRow);
  conn.SetParam("id_grown", call.idOrg);
  conn.SetParam("userid", call.userId);
  conn.SetParam("siblings", boost::json::serialize(call.list.Siblings));
}

// The first matching branch wins, so their order is the precedence: a configuration with both
// Query and QuerySelect uses Query, and a range or composite type goes before both. Moving a
// branch changes which list a parameter shows.
global::Expected<doc::ChosenSource> ChooseServiceSource(ServiceListCall& call, common::ConfigParam& config) {
  // Filling QuerySelect in config lets a print form reach the titled branch below, unless an
  // earlier branch applies. The change stays in the caller's configuration.
  if (config.Type == common::kTypePrintForm && config.QuerySelect.empty()) config.QuerySelect = std::string(kPrintForms);
  doc::ChosenSource out;
  out.generated.withOpt = false;
  out.generated.textIds = true;
  out.generated.setDecorations = true;
  global::Status st;
  if (config.Type == common::kTypeRange) {
    st = Operators(call, config, out);
  } else if (config.Type == common::kTypeComposite) {
    st = Composite(call, config, out);
  } else if (!config.Query.empty()) {
    st = QueryList(call, config);
  } else if (!call.list.ButtonAddId.empty()) {
    st = AddMenu(call, config, out);
  } else if (!config.QueryInfodeCoding.empty()) {
    st = Titled(call, config.QueryInfodeCoding, out);
  } else if (!config.QuerySelect.empty() || (!config.Tabs.empty() && !call.list.IdTab.empty()) ||
             !call.list.IdMenu.empty()) {
    st = Titled(call, PickTitle(call, config), out);
  } else if (!config.IdClsRoot.empty()) {
    st = Generated(call, config, out);
  } else if (config.Dictionary) {
    Dictionary(call, config, out);
  }
  // When no branch matches, the status is still good, and out goes back without a title and with
  // no statement loaded here.
  if (!st) return st.error();
  return out;
}

}  // namespace tarvik::serv
