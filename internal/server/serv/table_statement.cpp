/*
 * Turns the fragments of a ServQuery into the SQL text of a service table. MainStatement nests
 * three selects and puts the row condition of BaseCondition in the innermost; OrderText supplies
 * the ordering, and the two filter functions fill a TableConditions, whose texts read the columns
 * the nested selects give out. Those two share the condition's begun flag and its parameter map,
 * so the search and column filters must be added first and the hard filter after them. Values
 * travel in the map, while captions are written into the text as quoted names.
 */
#include "internal/server/serv/table_statement.h"

#include "internal/server/common/cell_format.h"
#include "internal/server/common/hard_filter.h"
#include "internal/server/common/search_pattern.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/v1_query.h"
#include "pkg/global/utf8.h"

namespace tarvik::serv {
namespace {

// An empty :id_grown becomes null before the cast, since casting an empty text to uuid would fail
// the statement.
constexpr std::string_view kOrgCheck =
    " and pobj.is_access_org(:userId::uuid, orc.id_obj_mem, orc.id_prmt, nullif(:id_grown, '')::uuid)";
constexpr std::string_view kUnknownColumn = "фильтр по неизвестной колонке таблицы: ";

// "<qc>->(case when <qc>?'sort' then 'sort' else 'value' end)": a cell's sort member, else its value.
std::string SortValue(std::string_view caption) {
  // For a caption Цена the text is "Цена"->(case when "Цена"?'sort' then 'sort' else 'value' end),
  // so the choice is made for each row, not once for the column.
  const std::string q = Quoted(caption);
  return q + "->(case when " + q + "?'sort' then 'sort' else 'value' end)";
}

// Every quoted name of a configured order text followed by ->'value'.
std::string QuotedNamesToValues(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // With "Дата" desc, "Имя" the result is "Дата"->'value' desc, "Имя"->'value'. The closing
    // quote is sought from two places after the opening one, so a name has at least one character.
    const size_t open = text.find('"', i);
    const size_t close =
        open == std::string_view::npos || open + 2 > text.size() ? std::string_view::npos : text.find('"', open + 2);
    // An unpaired quote ends the loop, and the rest of the text is copied unchanged.
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, close + 1 - i));
    out += "->'value'";
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) { return doc::JoinItems(items, sep); }

}  // namespace

// The text opens with where, so extra has to continue it, for example with " and ...". The caller
// binds :id_serv, :id_prmt and :userId, and with orgcheck :id_grown too.
std::string BaseCondition(bool orgcheck, std::string_view extra) {
  std::string out = " where orc.id_serv = :id_serv and orc.id_prmt = :id_prmt and id_pers = :userId";
  if (orgcheck) out += kOrgCheck;
  out += extra;
  return out;
}

// The first source that applies wins: the fixed table, the requested column, the configured sorts,
// the default text, then the first key descending. Without any of them the first result column
// orders the rows.
std::string OrderText(const ServQuery& q, common::Table& t, int64_t tableId) {
  static constexpr std::string_view kFirst = " order by  1 ";
  if (tableId == kUnsortedServiceTable) return std::string(kFirst);
  if (!t.SortBy.empty()) {
    const SelectedColumn* s = q.SelectedByKey(t.SortBy);
    if (!s) {
      // The table is the caller's own, so after the call it no longer claims an order that was not
      // applied.
      t.SortBy.clear();
      return std::string(kFirst);
    }
    auto c = q.captions.find(s->caption);
    const bool date = c != q.captions.end() && c->second->Type == common::kTypeDate;
    // Dates pass through pparam.to_date, as their text would otherwise be ordered character by
    // character. Only this requested order looks at a cell's sort member; the configured ones
    // below read its value.
    return " order by " + (date ? "pparam.to_date(" + SortValue(s->caption) + ")" : SortValue(s->caption)) + " " +
           (t.SortDesc ? " desc " : " asc ");
  }
  if (!q.sorts.empty()) {
    std::string out = " order by ";
    bool first = true;
    for (const auto& [position, s] : q.sorts) {
      if (!first) out += ",";
      first = false;
      // Two sorts give "A"->'value' followed by its direction, a comma, then "B"->'value' with its
      // own. The direction is written as it stands, so it has to be valid SQL already.
      out += Quoted(s.caption) + "->'value' " + s.direction;
    }
    return out;
  }
  if (!q.defaultSort.empty()) return " order by  " + QuotedNamesToValues(q.defaultSort) + " ";
  const SelectedColumn* s = q.keys.empty() ? nullptr : q.SelectedByKey(q.keys.front());
  if (!s) return std::string(kFirst);
  return " order by " + Quoted(s->caption) + "->'value' desc ";
}

std::string MainStatement(const ServQuery& q, std::string_view baseCondition) {
  std::string from = q.from;
  // The joins follow the whole from clause because a lateral join can refer only to tables named
  // before it.
  for (const auto& [alias, join] : q.laterals) from += "\n" + join;
  // The lists are joined first so that an empty one can drop its comma; a comma left without a
  // column would be a syntax error.
  const std::string outer = Join(q.outer, ", ");
  const std::string middle = Join(q.middle, ", ");
  // A table whose rows all lead to no column still selects its ids.
  return "select id, " + outer + (outer.empty() ? "" : " ,") + " id_ from (select id, " + middle +
         (middle.empty() ? "" : "\n,") +
         // An empty array has no type of its own: the ids of a table without searchable columns.
         (q.search.empty() ? std::string("ARRAY[]::text[]") : "ARRAY[" + Join(q.search, ", ") + "]") + " id_" + "\n" +
         " from (" + q.innerSelect + "\n" + from + "\n" + std::string(baseCondition) + "\n" + ") d ) d ";
}

global::Status AddSearchAndColumnFilters(TableConditions& c, const ServQuery& q, common::Table& t, bool generated) {
  // Numbers come from the size of the map: the first pattern in an empty map is :__sf1, the next
  // :__sf2. All three condition texts share the name, so each value is bound once.
  auto bind = [&](std::string value) {
    std::string name = std::string(kSearchParamPrefix) + std::to_string(c.params.size() + 1);
    c.params.insert_or_assign(name, std::move(value));
    return ":" + name;
  };
  auto all = [&](const std::string& text) {
    c.main += text;
    c.name += text;
    c.id += text;
  };
  // The row stays when at least one text of its id_ array matches the pattern. This text opens
  // with where whatever begun says, so nothing may precede it.
  if (!t.Filter.empty()) {
    const std::string text = "where exists (select 1 from (select unnest (id_) t) d where d.t ilike " +
                             bind(common::SearchPattern(t.Filter)) + ")";
    all(text);
    c.begun = true;
  }
  if (t.CustomFilter) {
    for (const auto& [requestKey, value] : *t.CustomFilter) {
      // The lookup uses the key as CutSumLabel leaves it, while the error names the key as the
      // request sent it. On an error c keeps what was added before, so the caller must not run it.
      const std::string key(common::CutSumLabel(requestKey));
      auto config = q.captions.find(key);
      if (generated && config == q.captions.end()) return global::Error(std::string(kUnknownColumn) + requestKey);
      std::string qk;
      if (auto st = dbpg::AppendIdentifier(qk, key); !st) return st;
      // The by-id text names a column by its parameter id in quotes. A caption without
      // configuration, possible only for a table's own text, gives "0".
      const std::string qi = "\"" + std::to_string(config == q.captions.end() ? 0 : config->second->IdPrmt) + "\"";
      all(c.begun ? " and " : " where ");
      c.begun = true;
      // A cell is a JSON object, never empty: emptiness is its value's.
      if (global::ToLowerUtf8(value) == "=пусто") {
        // Emptiness covers both a missing value and an empty text. No pattern is bound here, so
        // the next filter takes the next free number.
        const std::string byKey = " (" + qk + "->>'value' is null or " + qk + "->>'value' = '') ";
        c.main += byKey;
        c.name += byKey;
        c.id += " (" + qi + "->>'value' is null or " + qi + "->>'value' = '') ";
        continue;
      }
      const std::string p = bind(common::SearchPattern(value));
      // The stored true and false are compared as Да and Нет, so a filter matches the words and
      // not the raw values.
      auto yesNo = [](const std::string& q) {
        return " case " + q + "->>'value' when 'true' then 'Да' when 'false' then 'Нет' else " + q + "->>'value' end";
      };
      c.main += yesNo(qk) + " ilike " + p + " ";
      c.name += yesNo(qk) + "  ilike " + p + " ";
      c.id += yesNo(qi) + "  ilike " + p + " ";
    }
  }
  return {};
}

global::Status AddHardFilter(TableConditions& c, const ServQuery& q, common::Table& t, bool generated) {
  if (generated)
    for (const auto& [key, items] : t.HardFilter)
      if (!q.captions.contains(std::string(common::CutSumLabel(key))))
        return global::Error(std::string(kUnknownColumn) + key);
  // begun is handed over as the earlier filters left it. An empty fragment leaves it unchanged, so
  // a later condition can still open with where.
  auto hard = common::GetHardFilter(t.HardFilter, c.begun, nullptr, true, t.ExtendedFilter, q.captionKey);
  c.main += hard.fragment;
  c.name += hard.fragment;
  if (!hard.fragment.empty()) c.begun = true;
  for (auto& [name, value] : hard.params) c.params.insert_or_assign(name, std::move(value));
  return {};
}

}  // namespace tarvik::serv
