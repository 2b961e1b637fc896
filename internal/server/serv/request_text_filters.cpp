// The column filters and hard filters of the row layer.

#include <algorithm>

#include "internal/server/dbpg/fill.h"
#include "internal/server/serv/request_text.h"
#include "internal/server/serv/request_text_names.h"
#include "pkg/global/text.h"

namespace tarvik::serv {

using namespace layers;

namespace {

// False for an empty text, a sign or a colon. Time filters use it to spot bare hours: "8" becomes
// "8:00", while "8:30" stays.
bool DigitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string CommasToPoints(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// The result is a view into s and must not outlive it; a text of blanks only gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The first column of that name wins, whereas HardFilterElements visits every column of the name.
// Only the column's name is normalized, so the name passed in has to be in replaceBBCode form
// already. The pointer is into columns.
const common::TypeASP* ColumnByName(const std::vector<common::TypeASP>& columns, std::string_view name) {
  for (const auto& c : columns)
    if (replaceBBCode(c.Name) == name) return &c;
  return nullptr;
}

struct Operand {
  std::string op;  // ">", "<", "=", "!=" or empty
  std::string value;
};

// "!=5" gives "!=" and "5"; "!5" has no operator and stays whole as the value.
Operand SplitOperator(std::string_view text) {
  if (text.starts_with("!=")) return {"!=", std::string(text.substr(2))};
  if (!text.empty() && (text[0] == '>' || text[0] == '<' || text[0] == '='))
    return {std::string(1, text[0]), std::string(text.substr(1))};
  return {"", std::string(text)};
}

// A search template with the user's value in place of its placeholder, quotes doubled: only where
// every placeholder stands inside a plain quoted text, so the value stays a text.
global::Expected<std::string> FillTemplate(const common::TypeASP& c, std::string_view value) {
  const std::string name = "filter_c" + c.IdPrmt;
  // A PostgreSQL text cannot hold a zero byte, so the call fails here instead of in the database.
  if (value.find('\0') != std::string_view::npos) return global::Error("значение фильтра содержит нулевой байт");
  // A template that does not mention its placeholder passes this test and comes back unchanged.
  if (c.Filter.find(":" + name) != std::string::npos && !dbpg::PlaceholderOnlyInQuotes(c.Filter, name))
    return global::Error("шаблон поиска колонки " + c.IdPrmt + " ставит значение вне кавычек");
  return global::ReplaceAll(c.Filter, ":" + name, global::ChangeFindText(value));
}

// A filter column holds one value or several joined by '#-#', as LevelClauses builds them for
// group rows. The text is therefore split again, and the condition holds when at least one of the
// values matches.
std::string ColumnCondition(const common::TypeASP& c, const Operand& operand, std::string_view text, Binder& binder) {
  // Compared with the whole filter text, not the split operand. A bool column takes no empty test:
  // at level 0 its filter column holds 'да' or 'нет'.
  const bool emptyTest = text == "=пусто" || text == "!=пусто";
  const std::string f = FilterColumn(c.IdPrmt);
  if (emptyTest && c.Type != "bool") return std::string(text == "!=пусто" ? " not " : "") + " pglobal.is_empty(" + f + ")";
  std::string value = operand.value;
  const bool timed = c.Type == "interval" || c.Type == "time";
  if (c.Type == "numeric") value = CommasToPoints(std::move(value));
  // Only a comparison needs a complete time: "=8" compares with "8:00", while a plain "8" stays as
  // typed and is searched as part of the text.
  if (timed && !operand.op.empty() && DigitsOnly(value)) value += ":00";
  const std::string values = " exists (select 1 from (select unnest(string_to_array(" + f + ", '#-#'))";
  // For ">1,5" the bound value is "1.5" and the test reads "t > :__svN::numeric". The operator
  // comes from SplitOperator's fixed set, so it can be written into the SQL directly.
  if (c.Type == "numeric" && !operand.op.empty())
    return values + "::numeric t ) f where t " + operand.op + " " + binder.Bind(LikeValue(value)) + "::numeric) ";
  if (timed && !operand.op.empty())
    return values + "::" + c.Type + " t ) f where t " + operand.op + " " + binder.Bind(LikeValue(value)) + "::" + c.Type +
           ") ";
  // The value may stand anywhere in the text, in any letter case; "a*b" is bound as "%a%b%".
  return values + " t ) f where t ilike " + binder.Bind("%" + LikeValue(value) + "%") + ") ";
}

}  // namespace

global::Expected<std::vector<std::string>> ColumnFilterConditions(const std::vector<common::TypeASP>& columns,
                                                                  common::Table& table, dbpg::FilterMap& paramFilter,
                                                                  Binder& binder) {
  std::vector<std::string> out;
  if (!table.CustomFilter) return out;
  common::TextMap matched;
  bool any = false;
  for (const auto& [key, raw] : *table.CustomFilter) {
    const common::TypeASP* c = ColumnByName(columns, CutSum(key));
    // A key without a column adds no condition. It also vanishes from the table's filters if
    // another key matched, because the map is then replaced by the matched ones.
    if (!c) continue;
    any = true;
    const std::string_view text = Trim(raw);
    // When two keys lead to the same caption, the later text stays in the map, but both conditions
    // are emitted.
    matched.insert_or_assign(c->Caption.empty() ? c->Name : c->Caption, std::string(text));
    const Operand operand = SplitOperator(text);
    // Only columns seeded by BuildRequestText have an entry. The template receives the value
    // without its operator.
    if (auto it = paramFilter.find("filter_c" + c->IdPrmt); it != paramFilter.end()) {
      auto filled = FillTemplate(*c, operand.value);
      if (!filled) return filled.error();
      it->second = std::move(*filled);
    }
    out.push_back(ColumnCondition(*c, operand, text, binder));
  }
  // Replaced after the loop, because the loop walks this very map and its text views point into
  // it. A template error returns earlier and leaves the map as it was.
  if (any) table.CustomFilter = std::move(matched);
  return out;
}

namespace {

// The joining word of a column's items: its extended group's "and" or "or", else "and".
std::string JoiningWord(const common::Table& table, const std::map<std::string, std::string>& nameToPrmt,
                        std::string_view name) {
  // Only "or", in any letter case, changes the default. The request's mode is compared and never
  // copied otherwise, so no other word reaches the SQL.
  std::string mode = "and";
  if (auto p = nameToPrmt.find(std::string(name)); p != nameToPrmt.end())
    if (auto g = table.ExtendedFilter.find(p->second); g != table.ExtendedFilter.end()) {
      std::string m = g->second.Mode;
      std::transform(m.begin(), m.end(), m.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
      if (m == "or") mode = m;
    }
  return " " + mode + " ";
}

// An empty result marks an unknown word, for which ItemCondition returns no condition.
std::string_view OrderOperator(std::string_view word) {
  if (word == "equal") return "=";
  if (word == "not-equal") return "<!>";
  if (word == "greater" || word == "after") return ">";
  if (word == "greater-or-equal" || word == "after-inclusive") return ">=";
  if (word == "less" || word == "before") return "<";
  if (word == "less-or-equal" || word == "before-inclusive") return "<=";
  return {};
}

// The condition of one item, or empty when it adds none.
std::string ItemCondition(const common::HardFilterItem& item, const std::string& f,
                          const std::vector<common::TypeASP>& columns, Binder& binder) {
  const std::string& type = item.Type;
  const bool dated = type == "date" || type == "datetime";
  const bool timed = type == "time" || type == "interval";
  std::string value = item.Value;
  // Such an item is dropped silently, unlike in a search template, where it fails the call.
  if (value.find('\0') != std::string::npos) return {};
  if (type == "number") value = CommasToPoints(std::move(value));
  if (timed && DigitsOnly(value)) value += ":00";
  const std::string u = Unnested(f);
  const std::string head = " exists (select 1 from (select " + u + " t ) f where ";
  const std::string& word = item.Condition;
  // The coalesce turns a null into false before "not" applies, so "no" also finds null values.
  if (word == "yes" || word == "no")
    return head + (word == "no" ? "not " : "") +
           "coalesce((case lower(t) when 'да' then true when 'нет' then false else t::bool end),false)) ";
  // A null filter column counts as empty. These tests return before a value is bound, so they use
  // up no placeholder.
  if (word == "empty") return " coalesce(" + f + ",'') = '' ";
  if (word == "not-empty") return " coalesce(" + f + ",'') != '' ";
  if (word == "range") {
    // The separator is three characters long, hence sep + 3: "A ~ B" gives "A" and "B", and
    // between includes both ends. Bracketed tags such as "[br]" are removed from the cell before
    // its date conversion.
    const auto sep = value.find(" ~ ");
    if (!dated || sep == std::string::npos) return {};
    return " exists (select 1 from (select pparam.to_date(regexp_replace(" + u +
           ",'\\[.*?\\]','','g')) t ) f where t between pparam.to_date(" + binder.Bind(LikeValue(value.substr(0, sep))) +
           ") and pparam.to_date(" + binder.Bind(LikeValue(value.substr(sep + 3))) + ")) ";
  }
  // The compared values: another column's, or the item's own.
  std::string source;
  if (item.Is2ColComparer) {
    const common::TypeASP* other = nullptr;
    // A number item had its commas turned to points above, so the name is brought to the same
    // form. The item's text is only compared here; the SQL names the other column by its IdPrmt.
    for (const auto& c : columns)
      if (CommasToPoints(c.Name) == value) {
        other = &c;
        break;
      }
    if (!other) return {};
    source = "(select case t when 'true' then 'Да' when 'false' then 'Нет' else t end vl from " +
             Unnested(FilterColumn(other->IdPrmt)) + " t) q";
  } else {
    // Has the same shape as the other-column source, one column vl under the alias q, so the forms
    // below work with either.
    source = "(select " + binder.Bind(LikeValue(value)) + " vl) q";
  }
  if (word == "contains") return head + "t ilike any (select '%'|+q.vl|+'%' from " + source + ")) ";
  if (word == "not-contains") return head + "t not ilike any (select '%'|+q.vl|+'%' from " + source + ")) ";
  if (word == "start-with") return head + "t ilike any (select q.vl|+'%' from " + source + ")) ";
  if (word == "end-with") return head + "t ilike any (select '%'|+q.vl from " + source + ")) ";
  if (word == "not-start-with") return head + "t !~* any (select '^'|+q.vl from " + source + ")) ";
  if (word == "not-end-with") return head + "t !~* any (select q.vl|+'$' from " + source + ")) ";
  const std::string_view op = OrderOperator(word);
  if (op.empty()) return {};
  const std::string o(op);
  if (dated)
    return " exists (select 1 from (select pparam.to_date(regexp_replace(" + u + ",'\\[.*?\\]','','g')) t ) f where t " +
           o + " any (select pparam.to_date(q.vl) from " + source + ")) ";
  // The type can stand in the SQL because timed admits only "time" and "interval".
  if (timed)
    return " exists (select 1 from (select (" + u + ")::" + type + " t ) f where t " + o +
           " any (select q.vl::interval from " + source + ")) ";
  if (type == "number")
    return " exists (select 1 from (select (" + u + ")::numeric t ) f where t " + o +
           " any (select pglobal.is_number(q.vl) from " + source + ")) ";
  // Types not handled above know only equality; an order word such as "greater" adds no condition
  // for them.
  if (word == "equal" || word == "not-equal") return head + "t " + o + " any (select q.vl from " + source + ")) ";
  return {};
}

}  // namespace

std::vector<std::string> HardFilterElements(const std::vector<common::TypeASP>& columns, const common::Table& table,
                                            Binder& binder) {
  // A name's last column, as the mode of its extended group is looked up by it.
  std::map<std::string, std::string> nameToPrmt;
  for (const auto& c : columns) nameToPrmt.insert_or_assign(c.Name, c.IdPrmt);
  std::vector<std::string> out;
  for (const auto& [key, items] : table.HardFilter) {
    const std::string_view name = CutSum(key);
    const std::string joining = JoiningWord(table, nameToPrmt, name);
    for (const auto& c : columns) {
      // Each column of the name gets its own conditions and its own group, even if several columns
      // share the name.
      if (replaceBBCode(c.Name) != name) continue;
      std::vector<std::string> conditions;
      for (const auto& item : items)
        if (auto cond = ItemCondition(item, FilterColumn(c.IdPrmt), columns, binder); !cond.empty())
          conditions.push_back(std::move(cond));
      // Without this an item list that yields no condition would leave an empty pair of brackets.
      if (conditions.empty()) continue;
      // Counts the items, not the conditions: two items of which one was dropped still give a
      // bracketed single condition. There are never more conditions than items, so a joining word
      // always stands inside a group. DynamicCondition relies on that, as it puts " AND " before
      // each element outside one.
      const bool group = items.size() > 1;
      if (group) out.push_back(" ( ");
      for (size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) out.push_back(joining);
        out.push_back(std::move(conditions[i]));
      }
      if (group) out.push_back(" ) ");
    }
  }
  return out;
}

}  // namespace tarvik::serv
