/*
 * Chooses the query behind a selection list and leaves its text, bound, on the call's list
 * connection. ChooseSource tries the kinds of source in a fixed order and takes the first that
 * fits; a "=case" title stands for a text that is run to learn which title to load in its place.
 * The steps share the SourceCall, and may change its configuration and the list's column filter,
 * which later steps of the pass read.
 */
#include "internal/server/doc/selection_sources.h"

#include "internal/server/common/type_codes.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kPrintForms = "формат печатных форм";
constexpr std::string_view kOperators = "Список операторов";
constexpr std::string_view kOperators2 = "Список операторов 2";
constexpr std::string_view kComposite = "Composite выбор из взнп";
constexpr std::string_view kDictionary = "Выбор по словарю";
constexpr std::string_view kAddMenu = "Запрос для buttonAddMenu";
constexpr std::string_view kGetQuery = "select * from pquery.get_query(:id_prmt,null)";

void Load(SourceCall& call, std::string_view title, ChosenSource& out) {
  const dbpg::SqlContext ctx = StandardContext(call);
  dbpg::GetSql(call.conn, title, &ctx);
  BindStandard(call, call.conn);
  out.title = std::string(title);
}

global::Expected<std::string> RunCase(SourceCall& call) { return RunCaseText(call.conn); }

// The "=case" step: the loaded text names the title that is loaded instead.
global::Status CaseStep(SourceCall& call, ChosenSource& out) {
  auto title = RunCase(call);
  if (!title) return title.error();
  Load(call, *title, out);
  return {};
}

// The default column filter of a first run with none posted: the holder's text, or its map.
global::Status DefaultFilter(SourceCall& call, const common::TextMap& filter, const std::string& filterSql) {
  // A posted filter wins, and later runs get no default, so a filter the user emptied stays empty.
  if (!call.list.FirstRun || !call.list.CustomFilter.empty()) return {};
  if (filterSql.empty()) {
    call.list.CustomFilter = filter;
    return {};
  }
  const dbpg::SqlContext ctx = StandardContext(call);
  // Runs on aux because an add menu has already loaded its source on conn by now.
  dbpg::GetSql(call.aux, filterSql, &ctx);
  BindStandard(call, call.aux);
  if (auto st = call.aux.Exec(dbpg::QueryType::Select); !st) return st;
  if (call.aux.Count == 0) return {};
  auto v = global::ParseJson(call.aux.Vls(1, 1));
  if (!v || !v->is_object()) return {};
  common::TextMap parsed;
  for (const auto& kv : v->get_object()) {
    if (!kv.value().is_string()) return {};
    parsed.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
  }
  call.list.CustomFilter = std::move(parsed);
  return {};
}

global::Status Range(SourceCall& call, ChosenSource& out) {
  // The part after the first "_" picks the text: "512_1" gives kOperators, "512_3" gives
  // kOperators2, and "512_2" or a bare "512" gives kComposite.
  const auto parts = ColumnParts(call.ids.IdCol);
  const std::string_view part = parts.size() > 1 ? parts[1] : std::string_view();
  Load(call, part == "1" ? kOperators : part == "3" ? kOperators2 : kComposite, out);
  if (IsCaseTitle(call.config.QuerySelect)) return CaseStep(call, out);
  return {};
}

global::Status Composite(SourceCall& call, ChosenSource& out) {
  // Loaded first as the default; a "=case" QuerySelect then replaces it twice, by the case text
  // and by the title that text answers.
  Load(call, kComposite, out);
  if (!IsCaseTitle(call.config.QuerySelect)) return {};
  Load(call, call.config.QuerySelect, out);
  return CaseStep(call, out);
}

// A query list: the source is the SQL that pquery.get_query answers for the parameter.
global::Status QueryList(SourceCall& call, ChosenSource&) {
  // The title in the result stays empty, so RunListPasses reads and writes no column metadata for
  // such a list.
  if (auto st = LoadQueryList(call.conn, call.config.IdPrmt); !st) return st;
  BindStandard(call, call.conn);
  return {};
}

// An add menu: the add-menu text names the title of the chosen item's source.
global::Status AddMenu(SourceCall& call, ChosenSource& out) {
  Load(call, kAddMenu, out);
  call.conn.SetParam("buttonAdd", call.list.ButtonAddId);
  auto title = RunCase(call);
  if (!title) return title.error();
  Load(call, *title, out);
  if (IsCaseTitle(*title))
    if (auto st = CaseStep(call, out); !st) return st;
  for (const auto& item : call.config.ButtonAddMenu)
    if (item.Id == call.list.ButtonAddId) {
      // The chosen item's flag replaces the configuration's for this pass; RunListPasses reads it
      // when it builds the statement.
      call.config.ManualReloadList = item.ManualReloadList;
      break;
    }
  return DefaultFilter(call, call.config.QuerySelectFilter, call.config.QuerySelectFilterSql);
}

// An info-decoding list: loaded with the ids of the decoded value's own request.
global::Status InfoDecoding(SourceCall& call, ChosenSource& out) {
  dbpg::SqlContext ctx;
  int64_t serv = 0;
  // A numeric id such as "4711" is a service id and goes into IdServ, leaving IdObj unset; an id
  // that does not parse, or is zero, goes into IdObj as it stands.
  if (global::ParseInt64(call.ids.IdObj, serv) != std::errc{}) serv = 0;
  ctx.IdServ = serv;
  if (serv == 0) ctx.IdObj = call.ids.IdObj;
  ctx.IdPrmt = call.ids.IdPrmt;
  ctx.IdObjRltCnt = call.list.IdRow;
  ctx.IdGrown = call.list.IdOrg;
  ctx.UserId = call.userId;
  const std::string& title = call.config.QueryInfodeCoding;
  dbpg::GetSql(call.conn, title, &ctx);
  BindStandard(call, call.conn);
  out.title = title;
  if (const auto parts = ColumnParts(call.ids.IdCol); parts.size() > 1) call.conn.SetParam("id_range", parts[1]);
  if (!IsCaseTitle(title)) return {};
  auto named = RunCase(call);
  if (!named) return named.error();
  dbpg::GetSql(call.conn, *named, &ctx);
  BindStandard(call, call.conn);
  out.title = *named;
  return {};
}

bool IsPickList(const SourceCall& call) {
  return !call.config.QuerySelect.empty() || (!call.config.Tabs.empty() && !call.list.IdTab.empty()) ||
         !call.list.IdMenu.empty();
}

global::Status PickList(SourceCall& call, ChosenSource& out) {
  std::string title;
  // A posted tab wins over a menu id, and that over the configuration's own QuerySelect.
  if (!call.config.Tabs.empty() && !call.list.IdTab.empty()) {
    // A tab number outside the tabs names no text: the statement then fails.
    const int64_t n = global::ToInt64(call.list.IdTab);
    if (n >= 1 && n <= int64_t(call.config.Tabs.size())) {
      const auto& tab = call.config.Tabs[size_t(n - 1)];
      title = tab.QuerySelect;
      call.config.ManualReloadList = tab.ManualReloadList;
      if (auto st = DefaultFilter(call, tab.QuerySelectFilter, tab.QuerySelectFilterSql); !st) return st;
    }
  } else if (!call.list.IdMenu.empty()) {
    for (const auto& item : call.config.Menu)
      if (item.Id == call.list.IdMenu) {
        title = item.QuerySelect;
        break;
      }
  } else {
    title = call.config.QuerySelect;
    if (auto st = DefaultFilter(call, call.config.QuerySelectFilter, call.config.QuerySelectFilterSql); !st) return st;
  }
  Load(call, title, out);
  // Binds again over Load's value, since ids.IdRow is empty for a header parameter and the row
  // then comes from the posted list.
  call.conn.SetParam("id_obj_rlt_cnt", call.ids.IdRow.empty() ? call.list.IdRow : call.ids.IdRow);
  // Needs exactly two parts: "512_2" binds "2", while "512" and "512_2_1" bind no rangeid.
  if (const auto parts = ColumnParts(call.ids.IdCol); parts.size() == 2) call.conn.SetParam("rangeid", parts[1]);
  if (!IsCaseTitle(title)) return {};
  auto named = RunCase(call);
  if (!named) return named.error();
  // With no title to load, ended makes RunListPasses return success before it writes columns or
  // rows.
  if (named->empty()) {
    out.ended = true;
    return {};
  }
  Load(call, *named, out);
  return {};
}

}  // namespace

// At least one character must follow the prefix: "=case1" passes, while "=case" alone is an
// ordinary title.
bool IsCaseTitle(std::string_view title) { return title.size() >= 6 && title.starts_with("=case"); }

// Splits at each "_" and keeps empty parts: "512_" gives "512" and "", and an empty idCol gives
// one empty part. The views point into idCol's text, which must outlive them.
std::vector<std::string_view> ColumnParts(std::string_view idCol) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    const size_t at = idCol.find('_', from);
    parts.push_back(idCol.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return parts;
}

global::Expected<std::string> RunCaseText(dbpg::Conn& conn) {
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st.error();
  if (conn.Count == 0) return std::string();
  return conn.Vls(1, 1);
}

global::Status LoadQueryList(dbpg::Conn& conn, int64_t prmtId) {
  conn.Add(kGetQuery);
  conn.SetParam("id_prmt", prmtId);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st;
  std::string text = conn.Count > 0 ? conn.Vls(1, 1) : std::string();
  conn.SetBuffer(std::move(text));
  return {};
}

dbpg::SqlContext StandardContext(const SourceCall& call) {
  dbpg::SqlContext ctx;
  ctx.IdObj = call.ids.IdObj;
  ctx.IdPrmt = call.ids.IdPrmt;
  ctx.IdObjRltCnt = call.ids.IdRow;
  ctx.IdGrown = call.doc.id_grown;
  ctx.UserId = call.userId;
  // The column is the configured parameter, while IdPrmt is the request's, which for a table cell
  // is the table.
  ctx.IdCol = call.config.IdPrmt;
  return ctx;
}

void BindStandard(const SourceCall& call, dbpg::Conn& conn) {
  conn.SetParam("id_obj", call.ids.IdObj);
  conn.SetParam("id_cls", call.doc.id_cls);
  conn.SetParam("id_prmt", call.ids.IdPrmt);
  conn.SetParam("id_obj_rlt_cnt", call.ids.IdRow);
  conn.SetParam("id_grown", call.doc.id_grown);
  conn.SetParam("id_col", call.config.IdPrmt);
}

global::Expected<ChosenSource> ChooseSource(SourceCall& call) {
  auto& config = call.config;
  // Naming the default text here sends a print form without a query of its own down the pick list
  // path, unless an earlier kind fits.
  if (config.Type == common::kTypePrintForm && config.QuerySelect.empty()) config.QuerySelect = std::string(kPrintForms);
  ChosenSource out;
  global::Status st;
  // The order decides where several kinds fit: range and composite types ignore a configured
  // Query, and a generated list comes only after a pick list. When nothing fits, no text is
  // loaded.
  if (config.Type == common::kTypeRange) {
    st = Range(call, out);
  } else if (config.Type == common::kTypeComposite) {
    st = Composite(call, out);
  } else if (!config.Query.empty()) {
    st = QueryList(call, out);
  } else if (!call.list.ButtonAddId.empty()) {
    st = AddMenu(call, out);
  } else if (!config.QueryInfodeCoding.empty()) {
    st = InfoDecoding(call, out);
  } else if (IsPickList(call)) {
    st = PickList(call, out);
  } else if (!config.IdClsRoot.empty()) {
    st = GeneratedSource(call, out);
  } else if (config.Dictionary) {
    Load(call, kDictionary, out);
  }
  if (!st) return st.error();
  return out;
}

}  // namespace tarvik::doc
