/*
 * Builds the SQL condition text of a column filter together with the values bound to it.
 * GetHardFilter walks the columns in key order, drops those not allowed, picks the joining word
 * and gives each remaining column its own ColumnConditions, which turns one item at a time into
 * SQL. AppendColumn joins these pieces onto the shared result and keeps hasWhere current, so that
 * the next column continues with "and". The parameter map and the counter are shared by the
 * columns of one call, which keeps placeholder names unique. The caller must bind the result's
 * params before running the text.
 */
#include "internal/server/common/hard_filter.h"

#include <algorithm>

#include "internal/server/common/cell_format.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::common {

using global::JsonRecord;

// The static record is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const JsonRecord<HardFilterItem>& HardFilterItem::JsonFields() {
  static const JsonRecord<HardFilterItem> r("HardFilterItem", {
                                                                  {"condition", &HardFilterItem::Condition},
                                                                  {"type", &HardFilterItem::Type},
                                                                  {"value", &HardFilterItem::Value},
                                                                  {"colComparer", &HardFilterItem::Is2ColComparer},
                                                              });
  return r;
}

const JsonRecord<ExtendedFilterGroup>& ExtendedFilterGroup::JsonFields() {
  static const JsonRecord<ExtendedFilterGroup> r(
      "ExtendedFilterGroup", {{"items", &ExtendedFilterGroup::Items}, {"mode", &ExtendedFilterGroup::Mode}});
  return r;
}

void HardFilterResult::Bind(dbpg::Conn& conn) const {
  for (const auto& [name, value] : params) conn.SetParam(name, value);
}

namespace {

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// An empty text is not a number here; otherwise an empty time value would turn into ":00" in
// Operand.
bool DigitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ReplaceChar(std::string& s, char from, char to) { std::replace(s.begin(), s.end(), from, to); }

std::string Identifier(std::string_view name) {
  std::string out;
  (void)dbpg::AppendIdentifier(out, name);  // callers have refused names with a NUL byte
  return out;
}

// The comparison operator of a word of the ordered family, or empty.
std::string_view OrderOperator(std::string_view word) {
  if (word == "equal") return "=";
  if (word == "not-equal") return "!=";
  if (word == "less" || word == "before") return "<";
  if (word == "greater" || word == "after") return ">";
  if (word == "less-or-equal" || word == "before-inclusive") return "<=";
  if (word == "greater-or-equal" || word == "after-inclusive") return ">=";
  return {};
}

// Writes the conditions of one column. Values become bound parameters; a comparer item puts the
// compared column's text expression where the quoted value would stand.
class ColumnConditions {
public:
  // Keeps a view of the prefix and references to the caller's params and counter, so the object
  // must not outlive them. In JSON mode column A reads as "A"->>(case when "A"?'filter' then
  // 'filter' else 'value' end), which picks the member row by row.
  ColumnConditions(std::string_view name, bool jsonMode, const std::vector<std::string>* allowed,
                   std::string_view prefix, dbpg::ParamMap& params, int& counter)
      : allowed_(allowed), prefix_(prefix), params_(params), counter_(counter) {
    member_ = jsonMode ? "->>(case when " + Identifier(name) + "?'filter' then 'filter' else 'value' end)" : "";
    c_ = Identifier(name) + member_;
    // Flags are compared by their displayed words, so a filter value "Да" matches a stored 'true'.
    // Other values pass through unchanged.
    t_ = " case " + c_ + " when 'true' then 'Да' when 'false' then 'Нет' else " + c_ + " end";
  }

  // The condition of item, or nullopt when it yields none.
  std::optional<std::string> Condition(const HardFilterItem& item) {
    const std::string& word = item.Condition;
    if (HasNul(item.Value)) return std::nullopt;
    // A range holds two column names in one value, so it is exempt here and its two ends are
    // checked after the split.
    if (item.Is2ColComparer && word != "range" && !Allowed(item.Value)) return std::nullopt;
    const std::string& type = item.Type;
    const bool dated = type == "date" || type == "datetime";
    const bool timed = type == "time" || type == "interval";
    const bool ordered = dated || timed || type == "number";
    std::string out;
    if (auto op = OrderOperator(word); !op.empty()) {
      // Text and other unordered types take equality only; "less" on a "text" column yields no
      // condition.
      if (!ordered && word != "equal" && word != "not-equal") return std::nullopt;
      if (dated) {
        out = DateOf() + " " + std::string(op) + " pparam.to_date(";
        Operand(out, item, item.Value, "", "");
        out += ") ";
      } else if (timed) {
        // Both sides get the same cast, so the comparison is by time or duration and not by
        // characters.
        const std::string cast = type == "time" ? "time" : "interval";
        out = "(" + c_ + ")::" + cast + " " + std::string(op) + " (";
        Operand(out, item, item.Value, "", "");
        out += ")::" + cast + " ";
      } else if (type == "number") {
        out = "pglobal.is_number(" + c_ + ") " + std::string(op) + " pglobal.is_number(";
        Operand(out, item, item.Value, "", "");
        out += ") ";
      } else {
        out = t_ + " " + std::string(op) + " ";
        Operand(out, item, item.Value, "", "");
        out += " ";
      }
      return out;
    }
    if (word == "range") {
      // The separator includes its blanks: "a ~ b" splits at position 1 into "a" and "b". Without
      // it, or on a type other than date and datetime, the item yields nothing. SQL's between
      // includes both ends.
      constexpr std::string_view kRangeSep = " ~ ";
      const size_t sep = item.Value.find(kRangeSep);
      if (!dated || sep == std::string::npos) return std::nullopt;
      const std::string start = item.Value.substr(0, sep);
      const std::string end = item.Value.substr(sep + kRangeSep.size());
      if (item.Is2ColComparer && !(Allowed(start) && Allowed(end))) return std::nullopt;
      out = DateOf() + " between pparam.to_date(";
      Operand(out, item, start, "", "");
      out += ") and pparam.to_date(";
      Operand(out, item, end, "", "");
      out += ") ";
      return out;
    }
    struct Like {
      std::string_view word, op, pre, post;
    };
    // pre and post are the wildcards put around the value, which decide where the match may sit:
    // "contains" with "ab" binds "%ab%", "start-with" binds "ab%" and "end-with" binds "%ab".
    static constexpr Like kLikes[] = {
        {"contains", "ilike", "%", "%"},  {"not-contains", "not ilike", "%", "%"},
        {"start-with", "ilike", "", "%"}, {"not-start-with", "not ilike", "", "%"},
        {"end-with", "ilike", "%", ""},   {"not-end-with", "not ilike", "%", ""},
    };
    for (const auto& like : kLikes) {
      if (word != like.word) continue;
      out = t_ + " " + std::string(like.op) + " ";
      Operand(out, item, item.Value, like.pre, like.post);
      out += " ";
      return out;
    }
    // coalesce turns NULL into an empty text and trim removes blanks, so NULL, an empty text and
    // one of blanks alone all count as empty.
    if (word == "empty" || word == "not-empty")
      return " trim(coalesce(case " + c_ + " when 'true' then 'Да' when 'false' then 'Нет' else " + c_ + " end,'')) " +
             (word == "empty" ? "=" : "!=") + " '' ";
    // NULL becomes false through the outer coalesce, so "no" also selects rows where the flag was
    // not set.
    if (word == "yes" || word == "no")
      return std::string(word == "no" ? " not" : "") + " coalesce((case (" + c_ +
             ") when 'Да' then true when 'Нет' then false else (" + c_ + ")::bool end),false) ";
    // Reached by a word that none of the branches above knows; the item is then left out instead
    // of failing the query.
    return std::nullopt;
  }

private:
  // A compared column must be one the caller allows, when it names any.
  bool Allowed(std::string_view column) const { return !allowed_ || global::Contains(*allowed_, column); }

  // Removes bracketed parts such as "[x]" from the stored text before it is read as a date. The
  // match is non-greedy, so text between two bracketed parts survives.
  std::string DateOf() const { return "pparam.to_date(regexp_replace((" + c_ + "),'\\[.*?\\]','','g'))"; }

  // The quoted value pre V post: a bound parameter, or for a comparer the compared column's text
  // joined between the two literal pieces.
  void Operand(std::string& out, const HardFilterItem& item, const std::string& value, std::string_view pre,
               std::string_view post) {
    // A column name cannot be a bound parameter, so a comparer writes it into the text as a quoted
    // identifier and uses up no placeholder.
    if (item.Is2ColComparer) {
      const std::string o = Identifier(value) + member_;
      out += "'";
      out += pre;
      out += "'|+ case (" + o + ") when 'true' then 'Да' when 'false' then 'Нет' else (" + o + ") end |+ '";
      out += post;
      out += "'";
      return;
    }
    std::string v = value;
    // Accepts a decimal comma: "1,5" is bound as "1.5".
    if (item.Type == "number") ReplaceChar(v, ',', '.');
    // Bare digits mean hours: "8" becomes "8:00". PostgreSQL would read a plain 8 as seconds when
    // casting to interval.
    if ((item.Type == "interval" || item.Type == "time") && DigitsOnly(v)) v += ":00";
    ReplaceChar(v, '*', '%');
    std::string name(prefix_);
    // Raised before use, so the first name ends in 1. The name written after the colon must equal
    // the key stored in params, or the placeholder stays unfilled.
    name += std::to_string(++counter_);
    out += ':';
    out += name;
    params_.insert_or_assign(std::move(name), std::string(pre) + v + std::string(post));
  }

  const std::vector<std::string>* allowed_;
  std::string_view prefix_;
  dbpg::ParamMap& params_;
  int& counter_;
  std::string member_;  // the JSON member choice, empty outside JSON mode
  std::string c_;       // the column expression
  std::string t_;       // the column as text, flags as "Да" and "Нет"
};

// Adds one column's conditions: " where " or " and ", then the one condition, or with two or more
// items the conditions joined by the mode between " ( " and " ) ".
void AppendColumn(HardFilterResult& r, ColumnConditions& column, const std::vector<HardFilterItem>& items,
                  std::string_view mode) {
  std::vector<std::string> conditions;
  for (const auto& item : items)
    if (auto c = column.Condition(item)) conditions.push_back(std::move(*c));
  // Checked before anything is written: a column whose items all yield nothing adds no keyword and
  // no brackets, and leaves hasWhere as it was.
  if (conditions.empty()) return;
  r.fragment += r.hasWhere ? " and " : " where ";
  r.hasWhere = true;
  // Counts the items given, not the conditions produced, so two items of which one is dropped
  // still come out in brackets.
  if (items.size() < 2) {
    r.fragment += conditions.front();
    return;
  }
  // The brackets keep an "or" inside its column; without them "a and b or c" would let c bypass
  // the other columns' conditions.
  r.fragment += " ( ";
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) {
      r.fragment += ' ';
      r.fragment += mode;
      r.fragment += ' ';
    }
    r.fragment += conditions[i];
  }
  r.fragment += " ) ";
}

}  // namespace

HardFilterResult GetHardFilter(HardFilter& hardFilter, bool hasWhere, const std::vector<std::string>* allowed,
                               bool jsonMode, const ExtendedFilter& extendedFilter,
                               const std::map<std::string, std::string>& keyToParam, std::string_view paramPrefix) {
  HardFilterResult r;
  r.hasWhere = hasWhere;
  int counter = 0;
  for (auto it = hardFilter.begin(); it != hardFilter.end();) {
    // The name is a view, so it must not be used once erase has removed the entry. Lookups in
    // keyToParam use the full key, not the cut name.
    const std::string_view name = CutSumLabel(it->first);
    if (allowed && !global::Contains(*allowed, name)) {
      it = hardFilter.erase(it);
      continue;
    }
    if (!HasNul(name)) {
      // Two lookups lead to the mode: key "Sum" to parameter id "7", then "7" to its group. If
      // either step finds nothing, the conditions are joined with "and".
      std::string_view mode = "and";
      if (auto p = keyToParam.find(it->first); p != keyToParam.end()) {
        if (auto g = extendedFilter.find(p->second); g != extendedFilter.end() && g->second.Mode == "or") mode = "or";
      }
      ColumnConditions column(name, jsonMode, allowed, paramPrefix, r.params, counter);
      AppendColumn(r, column, it->second, mode);
    }
    ++it;
  }
  return r;
}

}  // namespace tarvik::common
