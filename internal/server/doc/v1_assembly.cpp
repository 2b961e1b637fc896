/*
 * Builds the SQL text and the parameters that read a table, out of the columns, joins and sorts
 * gathered in a V1Build; nothing here runs a statement. OrderText gives the order that
 * AssembleStatement takes, and the rows fetched with RowSpanQuery come back to it as spans. For a
 * pseudo tree CompleteOrderList must run before both, since they join treeOrder into an "order
 * by". AssembleStatement nests the select levels, adds the text of BuildFilters and binds the
 * call's values. It also rewrites the outer list in the shared query state, and the sort finally
 * used is written back into the table.
 */
#include "internal/server/doc/v1_assembly.h"

#include <cctype>

#include "gopkg/sanitize/sanitize.h"
#include "internal/server/common/cell_format.h"
#include "internal/server/common/hard_filter.h"
#include "internal/server/common/search_pattern.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;

// The table whose requested sort is never applied.
constexpr int64_t kUnsortedTable = 20000011;

// Takes apart the ids GroupedLevel makes, so that a group stays together with its heading row
// first. "GR1#7#9" gives its second part, 7, and the data row "7#GR1#7#9" its third, also 7; gr1
// is 1 for the heading and 0 for the data row, hence "desc".
constexpr std::string_view kGroupKey =
    "(select case when vl[1] = 'GR1' then vl[2] else vl[3] end from string_to_array(id, '#') vl), gr1 desc ";

// Yields pieces of SQL, not data: two window expressions per configured column and the names they
// are given. For id_prmt 7 with part x and order y, q1 is row_number() over (partition by x order
// by y) as "rowspan_7". Both variants of RowSpanQuery must return the same five columns.
constexpr std::string_view kRowSpanQuery =
    "select 'row_number() over ('|+ case when (config->'rowspan'->>'part') is not null then 'partition by '|+ "
    "(config->'rowspan'->>'part') end |+' order by '|+ (config->'rowspan'->>'order')|+') as \"rowspan_'|+id_prmt::text|+"
    "'\"' q1,\n\t\t'count(1) over (partition by '|+ coalesce((config->'rowspan'->>'partCount'), "
    "(config->'rowspan'->>'part'))|+case when (config->'rowspan')?'ordercount' then ' order by '|+ "
    "(config->'rowspan'->>'ordercount') end|+') as \"rowspan_count_'|+id_prmt::text|+'\"' q2,\n\t\t "
    "coalesce((config->'rowspan'->>'forcedOrd')::bool, false) fOrd,\n\t\t 'rowspan_'|+id_prmt::text col1, "
    "'rowspan_count_'|+id_prmt::text col2\n\t\t\t\t from p where id_cls = :id_serv and (id_prmt_own = :idTable or "
    "id_prmt =  :idTable) and config?'rowspan' and coalesce(visible,1) != 0  order by ord ";

// "<qk>->(case when <qk>?'sort' then 'sort' else 'value' end)": a column's sort value.
std::string SortValue(std::string_view key) {
  // The operator "->" keeps the value as jsonb, so numbers compare as numbers and 9 comes before
  // 10; "->>" would compare them as text.
  const std::string q = QuoteKey(key);
  return q + "->(case when " + q + "?'sort' then 'sort' else 'value' end)";
}

// Every quoted name of a configured order text becomes its sort value.
std::string QuotedNamesToSortValues(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('"', i);
    // The search starts two past the opening quote, so a name has at least one character. An
    // opening quote without a closing one ends the loop, and the rest is copied unchanged.
    const size_t close = open == std::string_view::npos ? open : text.find('"', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open, close - open + 1);
    out.append(text.substr(i, open - i));
    out += name;
    out += "->(case when ";
    out += name;
    out += "?'sort' then 'sort' else 'value' end)";
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

// Every window of the outer list is a whole-table total, "over (order by 1)" (every row its
// peer): cut to a page, the statement still gives each row what the whole result gives it.
bool WholeTableWindowsOnly(std::string_view outer) {
  static constexpr std::string_view kWhole = "order by 1)";
  // Lower-cased so that "OVER (ORDER BY 1)" is recognised as well.
  const std::string lower = global::ToLowerUtf8(outer);
  for (size_t at = lower.find("over"); at != std::string::npos; at = lower.find("over", at + 4)) {
    // Keeps a name that merely ends in the letters, such as turnover, from being taken for the
    // keyword.
    const bool wordStart = at == 0 || !(std::isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '_');
    size_t p = at + 4;
    while (p < lower.size() && std::isspace(static_cast<unsigned char>(lower[p]))) ++p;
    if (!wordStart || p >= lower.size() || lower[p] != '(') continue;
    // The match is strict on purpose of its use: "over (order by 1, x)" or a partition makes the
    // answer false, and the statement is then simply not offered in paged form.
    if (lower.compare(p + 1, kWhole.size(), kWhole) != 0) return false;
  }
  return true;
}

// A text placed inside a single-quoted SQL literal.
std::string InLiteral(std::string_view s) { return ReplaceAll(s, "'", "''"); }

// The same text serves as partition, window order and grouping set, so these agree on what a group
// is.
std::string GroupKeys(const V1Query& q) { return JoinItems(q.treeGroup, ", "); }

// grouping(id) is 0 for data rows and 1 for heading rows. Mode 1 keeps a heading only for a group
// of more than one row, mode 2 drops all headings, and any other mode keeps everything.
std::string Having(const ConfigParam& stored) {
  if (stored.PseudoTreeMode == 1) return " having grouping(id) = 0 or count(1) > 1";
  if (stored.PseudoTreeMode == 2) return " having grouping(id) = 0";
  return {};
}

// The items are name and value pairs for jsonb_build_object. Inside the grouped select a cell has
// to be aggregated, which max does; heading rows have a null id and add nothing, so the values 3
// and 4 give 7 on every row of the group, not 14.
std::string SubtotalItems(const V1Query& q) {
  const std::string g = GroupKeys(q);
  std::vector<std::string> items;
  for (const auto& [id, key] : q.subtotals)
    items.push_back("'" + id + "', sum(case when id is not null then max((" + QuoteKey(key) +
                    "->>'value')::numeric) end) over (partition by " + g + " order by " + g + ")");
  return JoinItems(items, ", ");
}

// Select list of the grouped level of a pseudo tree. A data row's id is its own id, then "GR1#"
// and the ids of its group; a heading has no id of its own, so its text starts at "GR1#".
// kGroupKey depends on this shape.
std::string GroupedLevel(const V1Query& q) {
  const std::string g = GroupKeys(q);
  return "jsonb_build_object(" + SubtotalItems(q) +
         ") subtotals, grouping(id) gr1, (id::text|+case when id is not null then '#' end|+'GR1#'|+string_agg(id::text, "
         "'#') over (partition by " +
         g + " order by " + g + ")) as \"id\", " + JoinItems(q.treeHead, ", ") + ",id_ ";
}

std::string JoinText(const V1Query& q) {
  std::string out;
  for (const auto& [alias, join] : q.joins) {
    out += "\n";
    out += join;
  }
  return out;
}

// The inner select with its source: "( select id, <names> ... from ( <inner> ... ) d  ) d ".
std::string InnerLevels(const V1Query& q) {
  // Starts at "from" so that the caller chooses the select list, and ends behind an alias so that
  // a "where" can follow. At that point the names and the id_ array are plain columns, which is
  // what BuildFilters refers to.
  return " from ( select id, " + JoinItems(q.names, ", ") + "\n" + ",ARRAY[" + JoinItems(q.search, ", ") +
         "]::text[] id_" + "\n" + " from ( " + q.innerSelect + "\n" + q.from + "\n" + JoinText(q) + "\n" + q.where +
         "\n" + ") d  ) d ";
}

// Row-span placeholders of the outer list: the span column of the key's id in a pseudo tree that
// selects it, else 1.
void ResolvePlaceholders(std::vector<std::string>& outer, const V1Build& b, const std::string& spanList) {
  static constexpr std::string_view kMark = "۞۞۞";
  // With a dynamic filling, or outside a pseudo tree, each placeholder becomes 1.
  const bool resolve = b.q.pseudoTree && b.stored.DynamicFilling.empty();
  for (auto& item : outer) {
    std::string out;
    size_t i = 0;
    for (;;) {
      const size_t open = item.find(kMark, i);
      if (open == std::string::npos) break;
      // At least one code point other than the mark's own between the two marks.
      size_t p = open + kMark.size();
      size_t close = std::string::npos;
      bool any = false;
      while (p < item.size()) {
        if (item.compare(p, kMark.size(), kMark) == 0) {
          if (any) close = p;
          break;
        }
        size_t next = p;
        const char32_t cp = global::DecodeUtf8(item, next);
        // A lone mark character inside a key means that no placeholder starts here.
        if (cp == U'۞') break;
        any = true;
        p = next;
      }
      if (close == std::string::npos) {
        // No match here; one may begin at the next mark character.
        const size_t next = open + std::string_view("۞").size();
        // Moves on by one mark character, not three, so an overlapping start is found: of four
        // marks, a key and three marks, the first mark is copied and the other three open the
        // placeholder.
        out.append(item, i, next - i);
        i = next;
        continue;
      }
      const std::string key = item.substr(open + kMark.size(), close - open - kMark.size());
      std::string replacement = "1";
      if (resolve) {
        auto it = b.q.KeyToId().find(key);
        if (it != b.q.KeyToId().end()) {
          const std::string span = "\"rowspan_" + it->second + "\"";
          // The span column is used only if the select really lists it. The quotes are part of the
          // search, so "rowspan_1" is not found inside "rowspan_12".
          if (spanList.find(span) != std::string::npos) replacement = span;
        }
      }
      out.append(item, i, open - i);
      out += replacement;
      i = close + kMark.size();
    }
    out.append(item, i);
    item = std::move(out);
  }
}

// A description's outer item of the dynamic-filling statement.
std::string DescriptionItem(const common::TypeASP& d) {
  const std::string q = QuoteKey(HeldKey(d.Name));
  // A configured expression wins over the generated sum; ":id_prmt" in it stands for the
  // description's name.
  if (!d.SumColumnExpression.empty())
    return "pglobal.jsonb_merge(" + q + ",jsonb_build_object('sumcolumn', " +
           ReplaceAll(d.SumColumnExpression, ":id_prmt", d.Name) + ")) " + q;
  if (!d.SumColumn) return q;
  // Rows with a parent are left out unless marked with mustsumcolumn, so children are not added on
  // top of their parents. The first value present is summed, from valueSumColumn down to value.
  // The text ends in ", 0)" because it closes the "coalesce(" that both returns below open.
  const std::string sum = "sum(case when (to_jsonb(id)->>'parent' is null or (to_jsonb(id)->>'mustsumcolumn')::bool) "
                          "then coalesce(" + q + "->>'valueSumColumn'," + q + "->>'valueEdit'," + q + "->>'sumcolval'," +
                          q + "->>'value')::numeric else 0 end) over (order by 1), 0)";
  // The precision closes round: with 2 the text reads round(coalesce(sum(...), 0), 2).
  if (d.SumColumnRound)
    return "pglobal.jsonb_merge(" + q + ", jsonb_build_object('sumcolumn',pglobal.num_sep(pglobal.numbertochar2(round(coalesce(" +
           sum + ", " + std::to_string(*d.SumColumnRound) + ")))::text)) " + q;
  return "pglobal.jsonb_merge(" + q + ", jsonb_build_object('sumcolumn',pglobal.num_sep(pglobal.numbertochar2(coalesce(" +
         sum + "))::text)) " + q;
}

void BindCall(dbpg::ParamMap& params, const V1Build& b, const common::Table& t) {
  params.insert_or_assign("userId", b.ids.userId);
  params.insert_or_assign("id_grown", b.ids.obj.id_grown);
  params.insert_or_assign("id_prmt", b.ids.tableId);
  params.insert_or_assign("id_obj", b.ids.docId);
  for (const auto& kv : t.AutonomousParams) {
    const auto& v = kv.value();
    // A JSON null matches none of the branches and is bound as a default Param. Arrays are bound
    // as their JSON text, objects as objects.
    dbpg::Param p;
    if (v.is_string())
      p = std::string(v.get_string());
    else if (v.is_int64())
      p = v.get_int64();
    else if (v.is_uint64())
      p = v.get_uint64();
    else if (v.is_double())
      p = v.get_double();
    else if (v.is_bool())
      p = v.get_bool();
    else if (v.is_object())
      p = v.get_object();
    else if (v.is_array())
      p = global::ToJson(v).value();
    // The prefix keeps the table's own parameters apart from the four fixed names above.
    params.insert_or_assign("ap_" + std::string(kv.key()), std::move(p));
  }
}

}  // namespace

// Replaces the select names by the columns a table's own text delivers, while the other lists are
// added to. The names go into the SQL without QuoteKey, so they must come in a form that can stand
// there.
void ApplyTableDynamicColumns(V1Query& q, const std::vector<std::string>& names) {
  q.names.clear();
  for (const auto& n : names) {
    q.dynamicList.push_back(n);
    q.columnNames.push_back(n);
    auto sum = q.sumQueries.find(n);
    // A column with a non-empty sum query is selected through that text instead of its bare name.
    q.names.push_back(sum != q.sumQueries.end() && !sum->second.empty() ? sum->second : n);
    q.treeSelect.push_back("pglobal.jsonb_merge(" + n +
                           ", jsonb_build_object('class', case when selection then 'tarv-bg-filtered' end, 'found', "
                           "selection)) as " + n);
  }
  if (q.lev) q.names.push_back("lev");
  // Makes OrderText prefer the sorts meant for tables that are not editable, if there are such.
  q.nonEditable = true;
}

// Gives each described row a configuration of its own, so that later steps find these columns like
// configured ones. Rows are numbered from 1: the first has IdPrmt 1, gets its state from
// stateOf(1) and is registered as "dynamic1". A row without a type counts as text.
void ApplyDynamicConfigRows(V1Build& b, const std::vector<DynamicConfigRow>& rows,
                            const std::function<common::StateParam(int64_t)>& stateOf) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t number = int64_t(i) + 1;
    ConfigParam c;
    c.IdPrmt = number;
    c.Caption = rows[i].caption;
    c.Type = rows[i].hasType ? rows[i].type : common::kTypeText;
    c.StateKDO = stateOf(number);
    const std::string key = HeldKey(rows[i].caption);
    b.q.Store(key, c);
    b.q.AddParameters(key, "dynamic" + std::to_string(number));
  }
}

namespace {

// Borrows its strings instead of copying them: id points into the query's list of ids, so a value
// must not outlive a change to that list.
struct OrderColumn {
  const std::string* id;
  const std::string* key;
};

// The column a table without any sort is ordered by: the first one whose key the final select
// reads. A column that yields only parts (a range gives its four parts, its own key none) cannot
// order the rows under its own key, so the next one that can is taken. A table filled by its own
// text names its columns itself and keeps its first column.
std::optional<OrderColumn> FirstOrderable(const V1Build& b) {
  const V1Query& q = b.q;
  if (q.ids.empty()) return std::nullopt;
  auto keyOf = [&q](const std::string& id) -> std::optional<OrderColumn> {
    const std::string* key = q.KeyOf(id);
    if (!key) return std::nullopt;
    return OrderColumn{&id, key};
  };
  if (!b.stored.DynamicFilling.empty()) return keyOf(q.ids.front());
  for (const auto& id : q.ids) {
    auto c = keyOf(id);
    if (c && global::Contains(q.names, QuoteKey(*c->key))) return c;
  }
  return std::nullopt;
}

}  // namespace

// The first source that applies decides: the configured default when the client asks for no sort,
// the client's column, the configured sorts, the type's sort, and last the first orderable column.
// In most branches t.SortBy and t.SortDesc are set to match, so the caller sees the sort used.
std::string OrderText(V1Build& b, common::Table& t) {
  const V1Query& q = b.q;
  if (!b.tableConfig.Sorting4Default.empty() && t.SortBy.empty()) return " " + b.tableConfig.Sorting4Default + " ";
  // Comes after the configured default, so that one still applies to this table.
  if (b.ids.tableId == kUnsortedTable) return {};
  std::string order;
  if (!q.preorderAsc.empty()) order += QuoteKey(q.preorderAsc) + "->>'preorderbyAsc' asc ";
  if (!q.preorderDesc.empty()) order += QuoteKey(q.preorderDesc) + "->>'preorderbyDesc' desc ";
  // Puts a comma only behind something already written, so the preorder may be absent.
  auto comma = [&order] {
    if (!order.empty()) order += ",";
  };
  if (!t.SortBy.empty()) {
    comma();
    const std::string* key = q.KeyOf(t.SortBy);
    if (!key) {
      // A sort by an unknown column is dropped from the request, and the rows are ordered by the
      // first result column instead.
      t.SortBy.clear();
      order += " 1 ";
      return order;
    }
    const ConfigParam* c = q.Config(*key);
    // Date cells are converted first, so that they order by date rather than by their written
    // form.
    if (c && c->Type == common::kTypeDate)
      order += "pparam.to_date(" + SortValue(*key) + ") ";
    else
      order += SortValue(*key) + " ";
    order += t.SortDesc ? " desc " : " asc ";
    return order;
  }
  // A table that is not editable uses its own sorts only if it has some; otherwise the general
  // ones apply.
  const auto& entries = q.nonEditable && !q.sortsNonEditable.empty() ? q.sortsNonEditable : q.sorts;
  if (!entries.empty()) {
    for (const auto& [position, e] : entries) {
      const std::string* key = q.KeyOf(e.id);
      if (!key) continue;
      comma();
      order += SortValue(*key) + " " + e.direction;
      // Overwritten on each turn: with several entries the table ends up showing the last one
      // whose column is known.
      t.SortBy = e.id;
      t.SortDesc = e.direction != "asc";
    }
    return order;
  }
  // Without configured sorts the type's order text is used. A tree link gets no fallback column,
  // so its order may stay empty or hold just the preorder.
  if (!q.typeSort.empty()) {
    comma();
    order += " " + QuotedNamesToSortValues(q.typeSort) + " ";
  } else if (b.stored.Type != common::kTypeTreeLink) {
    if (const auto first = FirstOrderable(b)) {
      comma();
      order += SortValue(*first->key) + " desc ";
      t.SortBy = *first->id;
      t.SortDesc = true;
    }
  }
  return order;
}

// The configured sorting is taken only when no order was gathered, but the group key goes in at
// the end either way, so the list is not empty afterwards. Call it once: another call would add
// the group key again.
void CompleteOrderList(V1Build& b) {
  if (b.q.treeOrder.empty() && !b.stored.Sorting4Default.empty()) b.q.treeOrder.push_back(b.stored.Sorting4Default);
  b.q.treeOrder.emplace_back(kGroupKey);
}

std::string RowSpanQuery(const V1Build& b) {
  const V1Query& q = b.q;
  if (!q.pseudoTree) return std::string(kRowSpanQuery);
  // These texts end up inside single-quoted literals that the query returns, so their apostrophes
  // are doubled: 'GR1' is written ''GR1'' and comes back as 'GR1'.
  const std::string g = InLiteral(GroupKeys(q));
  const std::string o = InLiteral(JoinItems(q.treeOrder, ", "));
  std::vector<std::string> parts;
  // One select per column, joined by "union all"; the windows cover a whole group and the order is
  // never forced, so fOrd is false.
  for (const auto& x : q.treeIds)
    parts.push_back(" 'row_number() over (partition by " + g + " order by " + o + ") as \"rowspan_" + x +
                    "\"' q1 ,'count(1) over (partition by " + g + ") as \"rowspan_count_" + x +
                    "\"' q2 ,false fOrd, 'rowspan_" + x + "' col1, 'rowspan_count_" + x + "' col2");
  return "select " + JoinItems(parts, " union all select ");
}

dbpg::ParamMap RowSpanParams(const V1Build& b) {
  return {{"id_serv", b.ids.obj.id_cls}, {"idTable", b.ids.tableId}};
}

// Builds the "where" text and its parameters: the search over all columns, then the column
// filters, then the hard filters. A column the table does not have fails the call before its name
// gets into the SQL.
global::Expected<V1Filters> BuildFilters(const V1Build& b, common::Table& t) {
  V1Filters f;
  int n = 0;
  // The value is stored under the next numbered name and only the placeholder is returned, so
  // client values stay out of the SQL text.
  auto param = [&](std::string value) {
    std::string name = std::string(kFilterParamPrefix) + std::to_string(++n);
    f.params.insert_or_assign(name, std::move(value));
    return ":" + name;
  };
  const std::string& level = b.tableConfig.LevelFilterIgnore;
  // Written once, right behind "where". Since "and" binds tighter than "or", " lev = 2 or A and B"
  // lets every row of level 2 through, whatever A and B say.
  const std::string levPart = level.empty() ? std::string() : " lev = " + level + " or ";
  bool where = false;
  if (!t.Filter.empty()) {
    f.text += "where " + levPart + " exists (select 1 from (select unnest (id_) t) d where d.t ilike " +
              param(common::SearchPattern(t.Filter)) + ")";
    where = true;
  }
  if (t.CustomFilter) {
    for (const auto& [requestKey, value] : *t.CustomFilter) {
      const std::string key = HeldKey(common::CutSumLabel(requestKey));
      const ConfigParam* c = b.q.Config(key);
      if (!c) return global::Error("фильтр по неизвестной колонке таблицы: " + requestKey);
      f.text += where ? " and " : " where " + levPart;
      where = true;
      const std::string qk = QuoteKey(key);
      // The text the filter compares: the cell's "filter" member if it has one, else its "value".
      const std::string fv = qk + "->>(case when " + qk + "?'filter' then 'filter' else 'value' end)";
      const std::string lower = global::ToLowerUtf8(value);
      // The cell is a JSON object, whose text is never empty: emptiness is that of its value.
      if (lower == "=пусто") {
        f.text += " (" + fv + " is null or " + fv + " = '') ";
        continue;
      }
      if (lower == "!=пусто") {
        f.text += " (" + fv + " is not null and " + fv + " != '') ";
        continue;
      }
      std::string v = value;
      std::string op;
      // Tested before the single characters; the operator is cut off and the rest is the value.
      if (v.starts_with("!=")) {
        op = "!=";
        v.erase(0, 2);
      } else if (!v.empty() && (v[0] == '>' || v[0] == '<' || v[0] == '=')) {
        op = v.substr(0, 1);
        v.erase(0, 1);
      }
      const bool number = c->Type == common::kTypeNumber;
      // A decimal comma becomes a point, as the cast to numeric needs.
      if (number) v = ReplaceAll(sanitize::Float(v), ",", ".");
      // On a number column ">12" compares as numeric; when no value is left the comparison is with
      // null and matches no row. Flags are matched by the words "Да" and "Нет", so a search for
      // "да" finds true.
      if (!op.empty() && number)
        f.text += " (" + fv + ")::numeric " + op + " " + (v.empty() ? std::string("null") : param(v) + "::numeric");
      else
        f.text += " case " + fv + " when 'true' then 'Да' when 'false' then 'Нет' else " + fv + " end ilike " +
                  param(common::SearchPattern(v));
    }
  }
  // Hard-filter columns are the table's own, as a column filter's are: a name it does not have
  // fails the call, and a comparer may name only its columns.
  for (const auto& [name, items] : t.HardFilter)
    if (!b.q.Config(HeldKey(common::CutSumLabel(name))))
      return global::Error("фильтр по неизвестной колонке таблицы: " + name);
  // Held keys have their quotes doubled for SQL; this turns a""b back into a"b, the plain name.
  std::vector<std::string> columns;
  columns.reserve(b.q.configs.size());
  for (const auto& [held, config] : b.q.configs) columns.push_back(ReplaceAll(held, "\"\"", "\""));
  // The flag where tells whether a clause has been opened already, so that the fragment can
  // continue it.
  auto hard = common::GetHardFilter(t.HardFilter, where, &columns, true, t.ExtendedFilter, b.q.KeyToId());
  f.text += hard.fragment;
  for (auto& [name, value] : hard.params) f.params.insert_or_assign(name, value);
  return f;
}

// Produces either a finished statement or, for a table filled by its own text, the pieces to put
// into that text. The filters and the row spans are worked out once and serve both forms.
global::Expected<V1Statement> AssembleStatement(V1Build& b, common::Table& t, std::string order,
                                                const V1StatementInputs& in) {
  V1Query& q = b.q;
  const ConfigParam& stored = b.stored;
  V1Statement s;
  std::string condition;
  std::string spanExprs;
  std::string having;
  // Asks for the columns without any row: neither the filters nor the spans are built.
  if (q.limit0) {
    s.limit0 = true;
    s.sql = "select * from (" + q.innerSelect + "\n" + q.from + "\n" + JoinText(q) + "\n" + q.where + "\n" +
            ") d where 1 = 0";
    if (!order.empty()) s.sql += " order by " + order;
    s.sql += " limit 0";
    // Also handed to a dynamic filling as its condition, so that one returns no rows either.
    condition = "where 1 = 0";
  } else {
    // A pseudo tree is ordered by its own list or its general sorting, so the order passed in is
    // dropped.
    if (q.pseudoTree) order.clear();
    std::string spanList;
    for (const auto& r : in.spans) {
      const std::string qc1 = QuoteKey(r.col1), qc2 = QuoteKey(r.col2);
      if (r.fOrd) order += (order.empty() ? "" : ", ") + qc1;
      // The window expressions belong to the inner select; the outer one picks their results by
      // name through spanList.
      spanExprs += "," + r.q1 + "," + r.q2;
      spanList += ", " + qc1 + ", " + qc2;
    }
    // Needs the complete spanList, so it follows the loop, and it must be done before the outer
    // items are joined.
    ResolvePlaceholders(q.outer, b, spanList);
    const std::string outer = JoinItems(q.outer, ", ");
    const std::string head = "select id, " + outer + (outer.empty() ? "" : ", ") + " id_" + spanList;
    std::string sql = " from (select * " + spanExprs + (q.lev ? ", lev" : "");
    if (!q.pseudoTree)
      sql += " from (select *" + InnerLevels(q);
    else
      sql += " from (select " + GroupedLevel(q) + InnerLevels(q);
    auto filters = BuildFilters(b, t);
    if (!filters) return filters.error();
    sql += filters->text;
    condition = filters->text;
    s.params = std::move(filters->params);
    const std::string g = GroupKeys(q);
    if (!q.pseudoTree) {
      sql += " ) d ) d";
      if (!order.empty()) sql += " order by " + order;
      // Offered only with a fixed order and without row spans. The extra count gives the total on
      // every row, so one statement yields both page and total; an offset past the end returns no
      // row and therefore no total. The limit and offset are left for the caller to bind.
      if (!order.empty() && in.spans.empty() && WholeTableWindowsOnly(outer))
        s.pagedSql = head + ", count(1) over (order by 1) as \"" + std::string(kPageTotal) + "\"" + sql +
                     " limit :__page_limit offset :__page_offset";
    } else {
      // The first set makes the heading of each group, the second its data rows: rows 7 and 9 in
      // one group give three result rows before the "having".
      having = " group by grouping sets ((" + g + "),(" + g + ", id, id_)) " + Having(stored);
      sql += having;
      if (!stored.GeneralSorting.empty()) {
        const std::string dir = t.SortDesc ? "desc" : "asc";
        const std::string qgs = QuoteKey(stored.GeneralSorting);
        // Groups are ordered by their smallest value of the sorting column, with the "id" member
        // taken out of the comparison. The group key then keeps the rows of equal groups together,
        // heading first, and the data rows follow by their own value.
        sql += " ) d) d  order by min(" + qgs + "-'id') over (partition by " + g + ") " + dir + "," +
               std::string(kGroupKey) + "," + SortValue(stored.GeneralSorting) + " " + dir;
        if (!stored.Sorting4Default.empty()) sql += "," + stored.Sorting4Default;
      } else {
        sql += " ) d) d  order by " + JoinItems(q.treeOrder, ", ");
      }
    }
    s.sql = head + sql;
  }

  // The finished statements are discarded and their parts handed over instead. The filter
  // parameters stay in s.params, because the condition passed on still names them.
  if (!stored.DynamicFilling.empty()) {
    s.sql.clear();
    s.pagedSql.clear();
    s.dynamicFilling = stored.DynamicFilling;
    auto& x = s.ctx;
    x.IdObj = b.ids.docId;
    x.IdPrmt = b.ids.tableId;
    x.TypePrmt = stored.Type;
    x.IdGrown = b.ids.obj.id_grown;
    x.SearchArray = JoinItems(q.search, ", ");
    x.ColumnExprs = JoinItems(q.names, ", ");
    x.TreeSelect = JoinItems(q.treeSelect, ",");
    x.ColumnNames = JoinItems(q.columnNames, ",");
    x.Where = condition;
    if (q.pseudoTree) {
      x.OuterSelect = " id, " + JoinItems(q.outer, ", ") + spanExprs;
      // The grouping follows the condition directly, so both travel in the one member.
      x.Where += having;
      x.MiddleSelect = GroupedLevel(q);
      x.OrderBy = " order by " + JoinItems(q.treeOrder, ", ");
    } else {
      std::string list;
      // The outer list comes from the dynamic columns if there are any, is just the id when
      // nothing is selected, and is otherwise built from the descriptions.
      if (!stored.DynamicFillingColumns.empty() || q.dynamicList.size() > 1) {
        list = JoinItems(q.dynamicList, ",");
      } else if (q.outer.empty()) {
        list = " id ";
      } else {
        auto descriptions =
            in.paramDoc ? in.paramDoc() : global::Expected<std::vector<common::TypeASP>>(std::vector<common::TypeASP>{});
        // The descriptions are fetched in this branch alone; without a callback the list is empty
        // and the ordinary outer items are used.
        if (!descriptions) return descriptions.error();
        std::vector<std::string> items;
        for (const auto& d : *descriptions) {
          // A description without a "visible" entry counts as hidden.
          auto visible = d.Dostup.find("visible");
          if (visible != d.Dostup.end() && visible->second) items.push_back(DescriptionItem(d));
        }
        list = " id, " + (items.empty() ? JoinItems(q.outer, ", ") : JoinItems(items, ","));
      }
      // The span text starts with its own comma, so it is appended as it is, even when empty.
      x.OuterSelect = list + spanExprs;
      if (!order.empty()) x.OrderBy = " order by " + order;
      x.MiddleSelect = "*";
    }
  }
  // Bound last and for both forms: a filter parameter of the same name would be replaced by the
  // call's value.
  BindCall(s.params, b, t);
  return s;
}

}  // namespace tarvik::doc
