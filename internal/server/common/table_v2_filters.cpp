/*
 * Builds the where condition of a row query as SQL text plus the parameters its placeholders name,
 * both kept in one V2Filter. The text starts out as a condition that is always true, so a step
 * only has to append its own " and ..." part. Values go through Bind and come back as
 * placeholders, while column keys are turned into quoted expressions over the JSON cell.
 * BuildV2Filter runs the steps in order and stops at the first error; the parts appended before it
 * stay in the filter, so a caller must not use the filter after a failure.
 */
#include "internal/server/common/table_v2_filters.h"

#include "internal/server/common/search_pattern.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::common {
namespace {

// Typed after "=" or "!=" in a column filter, this word asks whether the cell is empty instead of
// comparing with a text.
constexpr std::string_view kEmptyWord = "пусто";

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

bool AllDigits(std::string_view s) {
  // An empty operand is not a number, so an operator typed alone gets no ":00" added.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

global::Error UnknownKey(std::string_view key) {
  return global::Error("неизвестная колонка таблицы: " + std::string(key));
}

global::Status CheckKey(std::string_view key, const V2TypeMap* known) {
  // A null known means no check at all; quoting the key is then left to V2ColumnExpression.
  if (known && !known->contains(std::string(key))) return UnknownKey(key);
  return {};
}


// One extended item's condition over the column expression e; empty when the item writes none.
global::Expected<std::string> ItemCondition(V2Filter& f, const std::string& e, const ExtendedFilterItem& item,
                                            const V2TypeMap* known) {
  std::string v;
  // Here Value names a second column, not a value. It becomes part of the SQL text, so it takes
  // the same key check and quoting as the filtered column.
  if (item.Is2ColComparer) {
    if (auto st = CheckKey(item.Value, known); !st) return st.error();
    auto w = V2ColumnExpression(item.Value);
    if (!w) return w.error();
    v = std::move(*w);
  } else {
    v = f.Bind(item.Value);
  }
  const std::string& c = item.Condition;
  const std::string& t = item.Type;
  // Both sides are converted by the item's type, since the cell expression yields text. Type
  // "number" with "less" gives "<cell>::numeric < pglobal.is_number(:__v2f1)". For a type not
  // listed, only the callers passing otherTypes get a plain text comparison; the others get an
  // empty string, which drops the item.
  auto compare = [&](std::string_view op, bool otherTypes) -> std::string {
    if (t == "date" || t == "datetime") return "pparam.to_date(" + e + ") " + std::string(op) + " pparam.to_date(" + v + ")";
    if (t == "number") return e + "::numeric " + std::string(op) + " pglobal.is_number(" + v + ")";
    if (t == "time" || t == "interval")
      return "(" + e + ")::" + t + " " + std::string(op) + " (" + v + ")::interval";
    if (otherTypes) return e + " " + std::string(op) + " " + v;
    return {};
  };
  if (c == "less" || c == "before") return compare("<", false);
  if (c == "greater" || c == "after") return compare(">", false);
  if (c == "less-or-equal" || c == "before-inclusive") return compare("<=", false);
  if (c == "greater-or-equal" || c == "after-inclusive") return compare(">=", false);
  if (c == "equal") return compare("=", true);
  if (c == "not-equal") return compare("!=", true);
  if (c == "empty") return "coalesce(" + e + ",'') = ''";
  if (c == "not-empty") return "coalesce(" + e + ",'') != ''";
  if (c == "contains") return e + " ilike '%' |+ " + v + " |+ '%'";
  if (c == "not-contains") return e + " not ilike '%' |+ " + v + " |+ '%'";
  if (c == "start-with") return e + " ilike " + v + " |+ '%'";
  if (c == "not-start-with") return e + " not ilike " + v + " |+ '%'";
  if (c == "end-with") return e + " ilike '%' |+ " + v;
  if (c == "not-end-with") return e + " not ilike '%' |+ " + v;
  // An unknown condition is no error: the empty text makes the caller leave the item out.
  return std::string();
}

}  // namespace

std::string V2Filter::Bind(std::string value) {
  // Numbered from the size of params, so names stay unique only while entries are added here and
  // none are removed. The map key has no colon; only the returned text does.
  std::string name = std::string(kV2FilterParamPrefix) + std::to_string(params.size() + 1);
  params.insert_or_assign(name, dbpg::Param(std::move(value)));
  return ":" + name;
}

global::Expected<std::string> V2ColumnExpression(std::string_view key) {
  std::string q;
  if (auto st = dbpg::AppendIdentifier(q, key); !st) return st.error();
  // The cell's "filter" member goes before "value", which serves when "filter" is missing or null.
  // The result is text, so a typed comparison has to add its own cast.
  return "coalesce(" + q + "->>'filter', " + q + "->>'value')";
}

global::Status AppendV2Search(V2Filter& f, const std::vector<std::string>& keys, std::string_view text) {
  // Without keys the text below would end in "and ()", which is not valid SQL.
  if (text.empty() || keys.empty()) return {};
  // One placeholder serves the whole search, however many columns it is compared with.
  const std::string p = f.Bind(SearchPattern(text));
  std::string joined;
  for (const auto& k : keys) {
    auto e = V2ColumnExpression(k);
    if (!e) return e.error();
    if (!joined.empty()) joined += " or ";
    joined += *e + " ilike " + p;
  }
  // The brackets keep the "or" chain together; "and" binds tighter and would otherwise tie the
  // earlier conditions to the first column only.
  f.text += " and (" + joined + ")";
  return {};
}

global::Status AppendV2ColumnFilter(V2Filter& f, std::string_view key, std::string_view raw, const V2TypeMap& types) {
  auto e = V2ColumnExpression(key);
  if (!e) return e.error();
  const std::string text = Trim(raw);
  const bool emptyWord = text == "=" + std::string(kEmptyWord) || text == "!=" + std::string(kEmptyWord);
  std::string op, operand = text;
  if (text.starts_with("!=")) {
    op = "!=";
    operand = text.substr(2);
  } else if (!text.empty() && (text[0] == '>' || text[0] == '<' || text[0] == '=')) {
    op = text.substr(0, 1);
    operand = text.substr(1);
  }
  const auto it = types.find(std::string(key));
  const std::string type = it == types.end() ? "" : it->second;
  std::string cond;
  if (!emptyWord || type == "bool") {
    // A decimal comma would break the numeric cast: "12,5" becomes "12.5".
    if (type == "number") operand = global::ReplaceAll(operand, ",", ".");
    // ">8" on an interval column compares with "8:00", eight hours; PostgreSQL would read a bare 8
    // as eight seconds.
    if ((type == "interval" || type == "time") && !op.empty() && AllDigits(operand)) operand += ":00";
    if (type == "number" && !op.empty()) {
      cond = *e + "::numeric " + op + " (" + f.Bind(global::ReplaceAll(operand, "*", "%")) + ")::numeric";
    } else if ((type == "interval" || type == "time") && !op.empty()) {
      cond = "(" + *e + ")::" + type + " " + op + " (" + f.Bind(global::ReplaceAll(operand, "*", "%")) + ")::" + type;
    } else if (type == "bool") {
      // The search runs over the words, not the stored value. Anything but 'true', null included,
      // counts as 'Нет', so a bool column has no empty state.
      cond = "case when " + *e + " = 'true' then 'Да' else 'Нет' end ilike " + f.Bind(SearchPattern(operand));
    } else {
      // A number or time column typed without an operator lands here too: "12" is looked up as
      // text, not compared as a number.
      cond = *e + " ilike " + f.Bind(SearchPattern(operand));
    }
  } else if (text.starts_with("!=")) {
    cond = "not pglobal.is_empty(" + *e + ")";
  } else {
    cond = "pglobal.is_empty(" + *e + ")";
  }
  f.text += "\n and " + cond;
  return {};
}

global::Status AppendV2ExtendedFilter(V2Filter& f, const ExtendedFilter& filter, const V2TypeMap* known) {
  for (const auto& [key, group] : filter) {
    if (auto st = CheckKey(key, known); !st) return st;
    auto e = V2ColumnExpression(key);
    if (!e) return e.error();
    // Any mode other than "or" joins with "and".
    const std::string joiner = group.Mode == "or" ? " or " : " and ";
    std::vector<std::string> written;
    for (const auto& item : group.Items) {
      auto cond = ItemCondition(f, *e, item, known);
      if (!cond) return cond.error();
      if (!cond->empty()) written.push_back(std::move(*cond));
    }
    // A group whose items wrote nothing must add nothing, and written.front() below relies on
    // this.
    if (written.empty()) continue;
    if (group.Items.size() >= 2) {
      f.text += "\n and (";
      for (size_t i = 0; i < written.size(); ++i) f.text += (i ? joiner : "") + written[i];
      f.text += ")";
    } else {
      f.text += "\n and " + written.front();
    }
  }
  return {};
}

global::Status BuildV2Filter(V2Filter& f, const std::vector<std::string>& keys, std::string_view search,
                             const std::map<std::string, std::string>& columnFilter, const ExtendedFilter& extended,
                             const V2TypeMap& types, bool checkKeys) {
  if (auto st = AppendV2Search(f, keys, search); !st) return st;
  for (const auto& [key, text] : columnFilter) {
    // The types are needed in either case to build the comparisons; checkKeys only decides whether
    // an unknown key is refused. The search keys are not checked here.
    if (checkKeys)
      if (auto st = CheckKey(key, &types); !st) return st;
    if (auto st = AppendV2ColumnFilter(f, key, text, types); !st) return st;
  }
  return AppendV2ExtendedFilter(f, extended, checkKeys ? &types : nullptr);
}

}  // namespace tarvik::common
