/*
 * Builds the column-dependent SQL of the layers: the select lists of the row and level-filter
 * layers, the search condition and the order-by elements. LevelFilterColumns gives each column a
 * filter column named by FilterColumn, and SearchCondition reads it back by that same name. For
 * group rows the values are joined with '#-#' there and split at '#-#' when searched, so both
 * sides have to use the same separator. Request texts enter the SQL through Binder::Bind, the one
 * function here that keeps state between calls.
 */
#include <algorithm>
#include <boost/json/serialize.hpp>
#include <charconv>

#include "internal/server/dbpg/render.h"
#include "internal/server/serv/request_text.h"
#include "internal/server/serv/request_text_names.h"
#include "pkg/global/text.h"

namespace tarvik::serv {

namespace layers {

// A name that AppendIdentifier refuses becomes an empty quoted identifier, so neither the raw name
// nor a half-built one gets into the SQL.
std::string Quoted(std::string_view name) {
  std::string out;
  if (!dbpg::AppendIdentifier(out, name)) return "\"\"";
  return out;
}

// Id 12 gives "12", and with IdDynamic "a" it gives "12_a", which keeps dynamic columns of one Id
// apart.
std::string Key(const common::TypeASP& c) {
  std::string k = std::to_string(c.Id);
  if (!c.IdDynamic.empty()) k += "_" + c.IdDynamic;
  return k;
}

// Cuts a column key at its sum suffix: "Price[br]∑ 10" gives "Price". The view points into key.
std::string_view CutSum(std::string_view key) {
  if (auto at = key.find("[br]∑"); at != std::string_view::npos) return key.substr(0, at);
  return key;
}

// Makes "*" the wildcard of like patterns. A "%" or "_" in the text is left alone and keeps its
// own meaning there.
std::string LikeValue(std::string_view text) { return global::ReplaceAll(text, "*", "%"); }

}  // namespace layers

using namespace layers;

std::string replaceBBCode(std::string_view text) {
  std::string blanks;
  blanks.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '[' && i + 4 <= text.size()) {
      std::string tag(text.substr(i, 4));
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which bytes of non-ASCII names can be.
      std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
      if (tag == "[br]" || tag == "[bs]") {
        blanks += ' ';
        i += 4;
        continue;
      }
    }
    blanks += text[i++];
  }
  // "A [BR]B" first becomes A, two blanks, B and then "A B".
  return global::ReplaceAll(blanks, "  ", " ");
}

// The parameter is stored without the colon, as "__sv1", and returned with it for the SQL text.
std::string Binder::Bind(std::string value) {
  std::string name = "__sv" + std::to_string(next_++);
  params_.insert_or_assign(name, dbpg::Param(std::move(value)));
  return ":" + name;
}

std::string RowLayerColumns(const std::vector<common::TypeASP>& columns) {
  std::string out = "d.id";
  for (const auto& c : columns) {
    auto visible = c.Dostup.find("visible");
    // A column with no "visible" entry is left out just like one whose entry is false.
    if (visible == c.Dostup.end() || !visible->second) continue;
    const std::string qk = QuotedKey(c);
    // A configured expression takes precedence over the plain sum. Both merge 'sumcolumn' into the
    // cell and keep the column's name, so the outer layer finds the cell under the same key.
    if (!c.SumColumnExpression.empty()) {
      out += ",pglobal.jsonb_merge(d." + qk + ",jsonb_build_object('sumcolumn', " +
             global::ReplaceAll(c.SumColumnExpression, ":id_prmt", Key(c)) + ")) " + qk;
    } else if (c.SumColumn) {
      // Ordering a window by a constant makes all rows peers, so every row carries the full total.
      // Windows are computed after the where conditions, so the total covers the filtered rows,
      // and of those only the ones at SumColumnLevel.
      std::string sum = "(sum(case when lev = " + std::to_string(c.SumColumnLevel) + " then (" + qk +
                        "->>(case when " + qk + "?'sumcolval' then 'sumcolval' else 'value' end))::numeric end) over (order by 1))";
      // Tests whether a precision is set, not its value: 0 still rounds, to whole numbers.
      if (c.SumColumnRound) sum = "round(" + sum + ", " + std::to_string(*c.SumColumnRound) + ")";
      out += ",pglobal.jsonb_merge(d." + qk + ",jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(coalesce(" +
             sum + ",0)::text)))) " + qk;
    } else {
      out += ",d." + qk;
    }
  }
  // SortElements may put "lev desc" into the outer order, which can only use what this layer
  // selects.
  out += ",d.lev";
  return out;
}

namespace {

// A level number of a level-filter object: only integers count.
std::optional<int64_t> LevelKey(std::string_view key) {
  // The whole key has to be a number: "2" counts, while "2a" and "marker" do not. LevelClauses can
  // therefore copy the key into the SQL.
  int64_t n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return n;
}

// The partition expression of a level, as text: configuration SQL as stored.
std::optional<std::string> PartitionText(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_number()) return boost::json::serialize(v);
  return std::nullopt;
}

// " when {level} then string_agg({V}, '#-#') over (partition by {part} order by 1) " for every
// level of the object, in level order.
std::string LevelClauses(const boost::json::object& levels, const std::string& value) {
  std::vector<std::pair<int64_t, std::string>> clauses;
  for (const auto& [key, part] : levels) {
    auto level = LevelKey(key);
    auto text = PartitionText(part);
    if (!level || !text) continue;
    clauses.emplace_back(*level, " when " + std::string(key) + " then string_agg(" + value +
                                     ", '#-#') over (partition by " + *text + " order by 1) ");
  }
  // Sorted by number, so level 2 comes before 10 whatever the order in the configuration.
  std::sort(clauses.begin(), clauses.end());
  std::string out;
  for (auto& [level, clause] : clauses) out += clause;
  return out;
}

// The column's own level-filter list, when it has a non-empty one.
const boost::json::array* OwnLevels(const boost::json::object& columnLists, const std::string& idPrmt) {
  // A null result sends LevelFilterColumns to the table's lists. Otherwise the pointer is into
  // columnLists.
  auto it = columnLists.find(idPrmt);
  if (it == columnLists.end() || !it->value().is_array() || it->value().get_array().empty()) return nullptr;
  return &it->value().get_array();
}

}  // namespace

std::string LevelFilterColumns(const std::vector<common::TypeASP>& columns, const boost::json::array& tableLists,
                               const boost::json::object& columnLists) {
  std::string out;
  for (const auto& c : columns) {
    const std::string qp = QuotedPrmt(c);
    // Null and false both read 'нет'. The blank after "end" matters: without clauses the closing
    // "end as" follows directly.
    const std::string value = c.Type == "bool" ? "case when (d." + qp + "->>'value')::bool = true then 'да' else 'нет' end "
                                               : "d." + qp + "->>(case when d." + qp + "?'filter' then 'filter' else 'value' end)";
    if (const auto* own = OwnLevels(columnLists, c.IdPrmt)) {
      std::string marker = "lev";
      std::string clauses;
      // Only the first element of a column's own list is used. Its "marker" may replace lev as the
      // tested expression; LevelClauses skips that key because it is no number.
      if (own->front().is_object()) {
        const auto& levels = own->front().get_object();
        if (auto m = levels.find("marker"); m != levels.end() && m->value().is_string() && !m->value().get_string().empty())
          marker = std::string(m->value().get_string());
        clauses = LevelClauses(levels, value);
      }
      out += ",case " + marker + " when 0 then " + value + clauses;
    } else {
      out += ",case lev when 0 then " + value;
      // All objects of the table's list add their clauses; if two name the same level, the earlier
      // clause wins, as in any SQL case.
      for (const auto& levels : tableLists)
        if (levels.is_object()) out += LevelClauses(levels.get_object(), value);
    }
    out += "end as " + FilterColumn(c.IdPrmt);
  }
  return out;
}

std::string SearchCondition(const std::vector<common::TypeASP>& columns, std::string_view filter, Binder& binder) {
  if (filter.empty()) return {};
  std::string all;
  for (const auto& c : columns) {
    // The separator keeps neighbouring columns apart, so a match cannot run from the end of one
    // into the start of the next.
    if (!all.empty()) all += "|+'#-#'|+";
    all += FilterColumn(c.IdPrmt);
  }
  return " exists (select 1 from (select unnest(string_to_array(" + all + ", '#-#')) t ) f where t ilike " +
         binder.Bind("%" + LikeValue(filter) + "%") + ") ";
}

std::vector<std::string> SortElements(const std::vector<common::TypeASP>& columns, const common::Table& table,
                                      const std::optional<std::pair<std::string, bool>>& tableSort) {
  const common::TypeASP* sortColumn = nullptr;
  if (!table.SortBy.empty())
    for (const auto& c : columns)
      if (c.IdPrmt == table.SortBy) sortColumn = &c;
  // A SortBy that matches no column is treated like an empty one and falls through to the table's
  // own sort.
  if (sortColumn) {
    std::vector<std::string> out{"order by"};
    // When "sort4default" is false, the table's sort leads and the chosen column only orders
    // within it. With sort "ord" and a descending text column the elements read: order by, "ord ,
    // lev desc, ", the column, desc.
    if (tableSort && !tableSort->second) out.push_back(tableSort->first + " , lev desc, ");
    const std::string qp = QuotedPrmt(*sortColumn);
    const std::string member = qp + "->>(case when " + qp + "?'sort' then 'sort' else 'value' end)";
    // Members read with ->> are text, in which "10" sorts before "9", so typed columns are
    // converted first.
    if (sortColumn->Type == "numeric")
      out.push_back("(" + member + ")::numeric");
    else if (sortColumn->Type == "timestamptz")
      out.push_back("pglobal.jsonstr2date(" + qp + "->>'value')");
    else if (sortColumn->Type == "bool")
      out.push_back("(" + qp + "->>'value')::bool");
    else
      out.push_back(member);
    out.push_back(table.SortDesc ? "desc" : "asc");
    return out;
  }
  if (tableSort) return {"order by", tableSort->first};
  return {};
}

}  // namespace tarvik::serv
