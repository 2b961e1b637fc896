/*
 * Turns a chosen source text into the fields and rows of one answered page. Metadata on the source
 * title gives the search columns, the column cache and the outer select list, which are wrapped
 * around the source as one statement. Its run passes the rows through a sink that keeps just the
 * wanted ones, and sorts the columns by name into id, hidden and visible. Fields and cells are
 * both built from that layout, so their "c" keys agree. The list object carries the page and the
 * reload flag between the steps, so CountAndPage and FinishFirstRun have to come before
 * AddListRows.
 */
#include "internal/server/doc/selection_steps.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "internal/server/dbpg/render.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kSearchColumnsTitle = "Формирование массива полей для общего поиска";
constexpr std::string_view kCacheTitle = "sys_sql columns";
constexpr std::string_view kSumListTitle = "Формирование списка полей с sumcolumn";
constexpr std::string_view kManualReloadTitle = "columnsManualReloadColumns";
// The comparison reads a NULL column as an empty array, so an unchanged cache is not rewritten,
// and an empty field list does not touch a title that has no cache yet.
constexpr std::string_view kWriteBack =
    "update sys_sql set columns = (:columns)::jsonb where name = :name and coalesce(columns,'[]'::jsonb) != "
    "(:columns)::jsonb";

// Loads a metadata text without a context and runs it with "name" = title; false when it fails.
bool RunMetadata(dbpg::Conn& meta, std::string_view title, std::string_view name) {
  dbpg::GetSql(meta, title);
  meta.SetParam("name", std::string(name));
  return bool(meta.Exec(dbpg::QueryType::Select));
}

// A text cell holding a JSON object that is not empty.
std::optional<boost::json::object> ObjectText(const dbpg::Cell& cell) {
  // The first-character test spares plain texts the parser. A text with a blank before the brace
  // therefore counts as plain, as do "{}" and broken JSON.
  const auto* text = std::get_if<std::string>(&cell.v);
  if (!text || text->empty() || text->front() != '{') return std::nullopt;
  auto v = global::ParseJson(*text);
  if (!v || !v->is_object() || v->get_object().empty()) return std::nullopt;
  return std::move(v->get_object());
}

// The text of a JSON value as a label shows it: numbers fixed-point, texts as they are.
std::string JsonLabelText(const boost::json::value& v) {
  // Booleans, arrays and objects end up as an empty text, so a sum of such a kind shows nothing
  // after its sign.
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_number()) return global::ToString(v.to_number<double>());
  return {};
}

// Only a missing key, null and an empty text count as empty; false, 0 and {} are values.
bool NonEmptyValue(const boost::json::value* v) {
  return v && !v->is_null() && !(v->is_string() && v->get_string().empty());
}

// A cell's value as it stands in a row: texts, numbers and booleans as they are, NULL null, other
// kinds as the cell reader's text.
boost::json::value RawCell(const dbpg::Cell& cell) {
  // Booleans need a branch of their own here, because ListCellText would turn them into an empty
  // text.
  return std::visit(
      [&](const auto& x) -> boost::json::value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, bool>) return x;
        else if constexpr (std::is_same_v<T, int64_t>) return x;
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return double(x);
        else if constexpr (std::is_same_v<T, std::string>) return boost::json::string(x);
        else return boost::json::string(ListCellText(cell));
      },
      cell.v);
}

// Makes the cell of a row id. A non-empty object, or a non-empty array holding nothing but
// objects, becomes a structured value; the rest stays text, so 57 gives "57" and [1,2] gives
// "[1,2]". "notselectable" is copied beside the value and also stays inside it, whereas TextIdCell
// takes it out.
boost::json::object IdCell(const dbpg::Cell& cell) {
  std::string text = ListCellText(cell);
  boost::json::object out;
  if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
    if (auto v = global::ParseJson(text)) {
      if (v->is_object() && !v->get_object().empty()) {
        // Copied before the parsed value is moved into the cell.
        if (const auto* n = v->get_object().if_contains("notselectable")) out["notselectable"] = *n;
        out["value"] = std::move(*v);
        return out;
      }
      if (v->is_array() && !v->get_array().empty()) {
        bool objects = true;
        for (const auto& e : v->get_array()) objects = objects && e.is_object();
        if (objects) {
          // The first element that has the key decides for the whole cell, even when its value
          // there is null.
          for (const auto& e : v->get_array())
            if (const auto* n = e.get_object().if_contains("notselectable")) {
              out["notselectable"] = *n;
              break;
            }
          out["value"] = std::move(*v);
          return out;
        }
      }
    }
  }
  out["value"] = boost::json::string(text);
  return out;
}

// Joins a visible column with its hidden companion: for a column "X", a cell of the hidden column
// "id_X" that is not NULL becomes "ref", repeated under "opt" when withOpt is set. Without Ref in
// the configuration, or without such a cell, the value stands alone. If two hidden columns share
// the name, the later one that is not NULL wins.
boost::json::object GeneratedCell(const dbpg::Cell& cell, const common::ConfigParam& config, const ListResult& result,
                                  const std::vector<dbpg::Cell>& row, std::string_view name, bool withOpt) {
  boost::json::object out;
  out["value"] = RawCell(cell);
  if (!config.Ref) return out;
  const std::string hidden = "id_" + std::string(name);
  for (size_t i = 0; i < result.layout.size() && i < row.size(); ++i) {
    if (result.layout[i].kind != ListColumnKind::Hidden || result.layout[i].name != hidden || row[i].IsNull()) continue;
    boost::json::value ref = RawCell(row[i]);
    out["ref"] = ref;
    if (withOpt) out["opt"] = boost::json::object{{"ref", ref}};
  }
  return out;
}

// A row id as its text; an object id with a "notselectable" that is not null gives it to the
// cell, and the rest of the object, keys in order, is the value.
boost::json::object TextIdCell(const dbpg::Cell& cell) {
  std::string text = ListCellText(cell);
  boost::json::object out;
  if (!text.empty() && text.front() == '{') {
    if (auto v = global::ParseJson(text); v && v->is_object()) {
      auto& o = v->get_object();
      if (const auto* n = o.if_contains("notselectable"); n && !n->is_null()) {
        out["notselectable"] = *n;
        o.erase("notselectable");
        std::string rest;
        // The text is replaced only when the shortened object could be written; otherwise the
        // original stays, with the key still in it. Objects without the key keep their original
        // spelling.
        if (global::AppendJsonSorted(rest, o)) text = std::move(rest);
      }
    }
  }
  out["value"] = boost::json::string(text);
  return out;
}

// Spreads an object cell over the client's cell: {"value":5,"id":"7"} gives value 5 and ref "7",
// and an object without "value" gives a cell without one. With setDecorations a null or empty
// style or class is dropped and "format" is let through; without it, style and class pass as they
// are and "format" is ignored.
boost::json::object PlainCell(const dbpg::Cell& cell, bool setDecorations) {
  boost::json::object out;
  if (auto o = ObjectText(cell)) {
    if (const auto* v = o->if_contains("value")) out["value"] = *v;
    for (const char* key : {"style", "class"})
      if (const auto* v = o->if_contains(key); v && (!setDecorations || NonEmptyValue(v))) out[key] = *v;
    if (const auto* v = o->if_contains("format"); setDecorations && NonEmptyValue(v)) out["format"] = *v;
    if (const auto* id = o->if_contains("id"); NonEmptyValue(id)) out["ref"] = *id;
    return out;
  }
  out["value"] = RawCell(cell);
  return out;
}

}  // namespace

ListMetadata ReadListMetadata(dbpg::Conn& meta, std::string_view title, bool firstPass) {
  ListMetadata m;
  // A failing text or no row leaves the defaults: no search array, an empty cache and "*" as the
  // select list. The other two texts are then not run.
  if (!RunMetadata(meta, kSearchColumnsTitle, title) || meta.Count == 0) return m;
  if (firstPass && meta.Vlb(1, 2)) {
    m.discovery = true;
    return m;
  }
  // Has to be read before the next metadata text runs, since that reuses the same connection and
  // its result.
  if (auto cell = meta.Vl(1, 1); cell && !cell->IsNull()) m.searchColumns = ListCellText(*cell);
  if (RunMetadata(meta, kCacheTitle, title) && meta.Count > 0) {
    if (auto v = global::ParseJson(meta.Vls(1, 1)); v && v->is_object()) m.cache = std::move(v->get_object());
  }
  if (RunMetadata(meta, kSumListTitle, title) && meta.Count > 0) {
    if (auto cell = meta.Vl(1, 1); cell && !cell->IsNull()) m.selectList = ListCellText(*cell);
  }
  return m;
}

// The alias itself begins with "id_", so RunListStatement files the array under the hidden columns
// when the outer select list lets it through.
std::string SearchArrayText(std::string_view searchColumns) {
  if (searchColumns.empty()) return {};
  return ",ARRAY[" + std::string(searchColumns) + "] id_";
}

// The nesting sets what each part can see: the search array is added next to the source's columns,
// so the condition one level out can use id_, and the select list works on the filtered rows. The
// condition must bring its own keyword, while " order by " is added here.
std::string ListStatement(std::string_view selectList, std::string_view searchArray, std::string_view source,
                          std::string_view condition, std::string_view order, bool discovery) {
  std::string s;
  s.reserve(source.size() + condition.size() + order.size() + selectList.size() + 96);
  s.append("select ").append(selectList).append(" from (select * from (select *").append(searchArray);
  s.append(" from (").append(source).append(" ) d ").append(") d ").append(condition).append(") d ");
  if (!order.empty()) s.append(" order by ").append(order);
  // No rows are fetched, but the result still describes its columns, which is what a discovery
  // pass is after.
  if (discovery) s.append(" limit 0");
  return s;
}

global::Status ManualReloadStatement(dbpg::Conn& aux, std::string_view title, std::string& statement) {
  dbpg::GetSql(aux, kManualReloadTitle);
  aux.SetParam("querySql", std::string(title));
  if (auto st = aux.Exec(dbpg::QueryType::Select); !st) return st;
  if (aux.Count == 0) return {};
  // The title is a literal inside the literal that crosstab reads.
  std::string inner = "select 1 t, jsonb_array_elements(columns)->>'name' tt, null::jsonb value from sys_sql where name = ";
  // All cached names share the row key 1, so crosstab folds them into a single row.
  if (auto st = dbpg::AppendQuoted(inner, title); !st) return st;
  std::string s = "SELECT * FROM CROSSTAB(";
  if (auto st = dbpg::AppendQuoted(s, inner); !st) return st;
  s += ") AS ct(id int, " + aux.Vls(1, 1) + ")";
  // Assigned last, so that a quoting failure leaves the caller's statement as it was.
  statement = std::move(s);
  return {};
}

// With page 3 and 20 rows a page, rows 0 to 19 and 40 to 59 are kept. Page 1 is needed because the
// row count, and with it a fall back to page 1, is known only after the run. Row 0 is kept
// whatever the page size, for the sums.
bool RowsWanted::Keeps(int64_t row) const {
  if (all || row == 0) return true;
  auto onPage = [&](int64_t page) {
    int64_t from = 0, to = 0;
    // A page whose bounds overflow cannot hold a row, so it keeps nothing.
    if (__builtin_mul_overflow(page - 1, perPage, &from) || __builtin_mul_overflow(page, perPage, &to)) return false;
    return from <= row && row < to;
  };
  return onPage(1) || onPage(page);
}

global::Expected<ListResult> RunListStatement(dbpg::Conn& list, const RowsWanted& wanted) {
  ListResult result;
  int64_t row = 0;
  auto sink = [&](const dbpg::RowView& r) {
    if (wanted.Keeps(row)) {
      std::vector<dbpg::Cell> cells;
      cells.reserve(size_t(r.Size()));
      for (int i = 0; i < r.Size(); ++i) cells.push_back(r.Vl(i));
      result.kept.emplace(row, std::move(cells));
    }
    // Skipped rows are counted too, so the keys of kept are row numbers in the whole result and
    // not in the page.
    ++row;
  };
  if (auto st = list.ExecSingle(dbpg::QueryType::Select, sink); !st) return st.error();
  result.columns = list.Columns;
  result.count = list.Count;
  // Only visible columns advance the number: id, Name, id_Name, Total gives Name "c1" and Total
  // "c2".
  int position = 0;
  for (const auto& c : result.columns) {
    ListColumn col;
    col.name = c.name;
    if (c.name == "id") {
      col.kind = ListColumnKind::Id;
    } else if (c.name.starts_with("id_")) {
      col.kind = ListColumnKind::Hidden;
    } else {
      col.position = ++position;
    }
    // Each column gets an entry, hidden ones included, so one index fits layout, columns and the
    // kept cells. ListFields and AddListRows rely on that.
    result.layout.push_back(std::move(col));
  }
  return result;
}

std::string ListColumnType(const dbpg::Column& column) {
  // The name is tested before the type, so even a text column with this beginning is a date.
  if (column.name.starts_with("Дата")) return "date";
  switch (column.type) {
    case 16:
      return "bool";
    case 20:
    case 21:
    case 23:
    case 700:
    case 701:
    case 1700:
      return "numeric";
    case 1082:
    case 1114:
    case 1184:
      return "date";
    case 3802:
      return "jsonb";
    default:
      return "text";
  }
}

std::vector<common::TableField> ListFields(const ListResult& result, const boost::json::object& cache, bool typed) {
  std::vector<common::TableField> fields;
  // Row 0 carries the sums for the labels; an empty result has none, and the labels stay plain.
  const auto first = result.count > 0 ? result.kept.find(0) : result.kept.end();
  for (size_t i = 0; i < result.layout.size(); ++i) {
    const auto& col = result.layout[i];
    if (col.kind != ListColumnKind::Visible) continue;
    common::TableField f;
    f.Key = "c" + std::to_string(col.position);
    f.Caption = col.name;
    f.Label = col.name;
    if (typed) f.Type = ListColumnType(result.columns[i]);
    f.Sortable = true;
    f.Visible = true;
    const auto* entry = cache.if_contains(col.name);
    const auto* flag = entry && entry->is_object() ? entry->get_object().if_contains("sumcolumn") : nullptr;
    // Only a JSON true marks a summed column; a text "true" does not.
    f.SumColumn = flag && flag->is_bool() && flag->get_bool();
    if (f.SumColumn && first != result.kept.end() && i < first->second.size()) {
      if (auto o = ObjectText(first->second[i])) {
        // A first-row cell {"value":5,"sumcolumn":"120"} turns the label "Total" into
        // "Total[br]∑[bs]120".
        if (const auto* sum = o->if_contains("sumcolumn"); sum && !sum->is_null())
          f.Label += "[br]∑[bs]" + JsonLabelText(*sum);
      }
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// Replaces the whole cached array. The types are taken from the fields, so these must come from
// ListFields with typed set.
void WriteBackColumns(dbpg::Conn& meta, std::string_view title, const std::vector<common::TableField>& fields) {
  boost::json::array columns;
  for (const auto& f : fields) {
    boost::json::object o;
    o["name"] = f.Caption;
    o["type"] = f.Type;
    columns.push_back(std::move(o));
  }
  meta.Add(kWriteBack);
  meta.SetParam("name", std::string(title));
  meta.SetParam("columns", boost::json::serialize(columns));
  (void)meta.Exec(dbpg::QueryType::Update);
}

// With 20 rows a page and 45 rows, page 3 starts at row 40 and stays, while page 4 would start at
// 60 and becomes 1. An overflowing page number also becomes 1.
void CountAndPage(common::SelectionList& list, int64_t count) {
  list.TotalRows = count;
  int64_t before = 0;
  if (list.CurrentPage != 1 &&
      (__builtin_mul_overflow(list.CurrentPage - 1, list.PerPage, &before) || before >= count))
    list.CurrentPage = 1;
}

// Works once per list, as it clears FirstRun. A ButtonAddId that matches no menu item leaves
// ManualReload as it was.
void FinishFirstRun(common::SelectionList& list, const common::ConfigParam& config) {
  if (!list.FirstRun) return;
  if (!list.ButtonAddId.empty()) {
    for (const auto& item : config.ButtonAddMenu)
      if (item.Id == list.ButtonAddId) {
        list.ManualReload = item.ManualReloadList;
        break;
      }
  } else {
    list.ManualReload = config.ManualReloadList;
  }
  list.FirstRun = false;
}

global::Status AddListRows(common::SelectionList& list, const ListResult& result, const GeneratedColumns& generated,
                           bool all) {
  list.Rows.Clear();
  // Tested after the clearing, so a manual-reload list is answered without rows.
  if (list.ManualReload) return {};
  int64_t from = 0, to = result.count;
  if (!all) {
    if (__builtin_mul_overflow(list.CurrentPage - 1, list.PerPage, &from) ||
        __builtin_mul_overflow(list.CurrentPage, list.PerPage, &to))
      return {};
    // A page number of 0 would start before the first row.
    from = std::max<int64_t>(from, 0);
    to = std::min(to, result.count);
  }
  // Page 2 of 20 among 45 rows walks the keys 20 to 39. Rows the run did not keep are passed over
  // silently, so all here needs a run made with RowsWanted::all.
  for (auto it = result.kept.lower_bound(from); it != result.kept.end() && it->first < to; ++it) {
    const auto& cells = it->second;
    common::TableRow row;
    for (size_t i = 0; i < result.layout.size() && i < cells.size(); ++i) {
      // Hidden columns get no cell of their own; they reach the client only as the "ref" of a
      // generated column.
      const auto& col = result.layout[i];
      if (col.kind == ListColumnKind::Id) {
        row["id"] = generated.textIds ? TextIdCell(cells[i]) : IdCell(cells[i]);
      } else if (col.kind == ListColumnKind::Visible) {
        const auto cfg = generated.configs.find(col.name);
        row["c" + std::to_string(col.position)] =
            cfg != generated.configs.end()
                ? GeneratedCell(cells[i], cfg->second, result, cells, col.name, generated.withOpt)
                : PlainCell(cells[i], generated.setDecorations);
      }
    }
    if (auto st = list.Rows.Add(row); !st) return st;
  }
  return {};
}

std::string ListCellText(const dbpg::Cell& cell) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, bool>) return {};
        else if constexpr (std::is_same_v<T, dbpg::Bytes>) return x.data;
        else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                           std::is_same_v<T, std::string>)
          return global::ToString(x);
        else {
          std::string out;
          dbpg::AppendCellText(out, cell);
          return out;
        }
      },
      cell.v);
}

global::Status AddCreateButtons(dbpg::Conn& list, std::string_view title, const dbpg::SqlContext& ctx,
                                const dbpg::ParamMap& params, common::SelectionList& list_) {
  dbpg::GetSql(list, title, &ctx);
  for (const auto& [name, value] : params) list.SetParam(name, value);
  if (auto st = list.Exec(dbpg::QueryType::Select); !st) return st;
  // The columns are checked only when there are rows, so an empty answer of any shape just means
  // no buttons.
  if (list.Count > 0 && list.Columns.size() < 3)
    return global::Error("кнопки создания: ожидалось три колонки, получено " + std::to_string(list.Columns.size()));
  // Cleared after the checks, so a failure leaves the earlier buttons in place.
  list_.Create.clear();
  for (int r = 1; r <= list.Count; ++r) {
    common::SelectionListCreateButton b;
    auto text = [&](int col) {
      auto cell = list.Vl(r, col);
      return cell ? ListCellText(*cell) : std::string();
    };
    b.ID = text(1);
    b.Title = text(2);
    b.Org = text(3);
    // Both values stand for no organisation and reach the client as an empty text.
    if (b.Org == "0" || b.Org == "-1") b.Org.clear();
    list_.Create.push_back(std::move(b));
  }
  return {};
}

}  // namespace tarvik::doc
