/*
 * Builds the "where" and "order by" parts of a selection list's SQL, without running the list
 * itself. AddExclusion, AddSearch and AddColumnFilters each append to one ListConditions, whose
 * text and bound values belong together and must both reach the final statement. Exclusions may
 * first run queries on the separate aux connection, and the column types come through callbacks
 * that AskColumnType and AskColumnAt can serve. When a type or a held value cannot be read, the
 * list falls back to a plainer comparison or order, or to no exclusion.
 */
#include "internal/server/doc/selection_conditions.h"

#include <optional>

#include "internal/server/common/search_pattern.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/table_changes_common.h"
#include "pkg/global/convert.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kTypeByName = "Формирование массива полей для общего поиска type";
constexpr std::string_view kTypeAt = "Определение типа поля запроса по номеру по порядку";
constexpr std::string_view kAttribute = "select attr_prmt from parameter p where p.id_prmt = :id_prmt";
constexpr std::string_view kIdObjMem = "id_obj_mem";

// The key of a row id: a member of a JSON id named by the parameter, else the id's text.
std::string JsonOrTextKey(int64_t prmtId) {
  // For parameter 42 and a jsonb id {"42": "x"} the key is 'x'. The cast through text lets
  // PostgreSQL accept the expression for a uuid id as well, since all branches of a case are
  // type-checked. "42::text" makes ->> look up a member by name and not an array element by index.
  return "case when pg_typeof(d.id)::text = 'jsonb' then d.id::text::jsonb->>" + std::to_string(prmtId) +
         "::text else d.id::text end";
}

// Every row's column 1 as text, NULLs dropped; nullopt when the query fails.
std::optional<std::vector<std::string>> Texts(dbpg::Conn& aux) {
  if (!aux.Exec(dbpg::QueryType::Select)) return std::nullopt;
  std::vector<std::string> out;
  for (int r = 1; r <= aux.Count; ++r) {
    auto cell = aux.Vl(r, 1);
    // A NULL in the list would make "<> all(...)" unknown for each row that equals none of the
    // others, and the whole list would come out empty.
    if (cell && !cell->IsNull()) out.push_back(aux.Vls(r, 1));
  }
  return out;
}

// The storage attributes of the "unique" parameters that name a plain column; the others are
// left out.
std::vector<std::string> UniqueAttributes(dbpg::Conn& aux, const std::vector<int64_t>& unique,
                                          std::vector<int64_t>* kept) {
  std::vector<std::string> out;
  for (int64_t u : unique) {
    aux.Add(kAttribute);
    aux.SetParam("id_prmt", u);
    if (!aux.Exec(dbpg::QueryType::Select) || aux.Count == 0) continue;
    // Column names cannot be bound as parameters, so a configured name goes into the SQL only if
    // ConfigIdentifier accepts it.
    auto name = ConfigIdentifier(aux.Vls(1, 1));
    if (!name) continue;
    out.push_back(*name);
    // Pushed together with out, so the two lists stay equal in length and order; ExclusionE2 pairs
    // keys with columns by position.
    if (kept) kept->push_back(u);
  }
  return out;
}

// For example, "a" and "b" with the suffix "::text" give "a::text,b::text".
std::string Join(const std::vector<std::string>& parts, std::string_view suffix) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ",";
    out += p;
    out += suffix;
  }
  return out;
}

void AddHeldExclusion(ListConditions& where, const std::string& key, std::vector<std::string> held) {
  // An empty list would exclude nothing, so no condition is written.
  if (held.empty()) return;
  where.Add(" " + key + " <> all(array[:" + where.Bind(dbpg::TextList(std::move(held))) + "]::text[]) ");
}

// The holder's keys as a condition over alias ("orc." or empty), each value bound by bind.
template <class Bind>
std::string HolderCondition(const ListHolder& holder, std::string_view alias, Bind bind) {
  // With alias "orc.", the column id_obj_own, the cast "::uuid" and the bound name "__sl0" this
  // gives "orc.id_obj_own = (:__sl0)::uuid". Columns and casts are written as they stand, so they
  // must come from code and not from a request.
  std::string out;
  for (const auto& k : holder.keys) {
    if (!out.empty()) out += " and ";
    out += std::string(alias) + k.column + " = (:" + bind(k.value) + ")" + k.cast;
  }
  return out;
}

// Binds the holder's keys on aux under names of their own.
std::string AuxHolderCondition(dbpg::Conn& aux, const ListHolder& holder, std::string_view alias) {
  // Numbering restarts at each call, so use it once per statement; a second call would reuse
  // "__slh0".
  int n = 0;
  return HolderCondition(holder, alias, [&](const dbpg::Param& v) {
    std::string name = "__slh" + std::to_string(n++);
    aux.SetParam(name, v);
    return name;
  });
}

void ExclusionE1(ListConditions& where, dbpg::Conn& aux, const common::ConfigParam& config, const ListHolder& holder,
                 const std::string& column) {
  aux.Add("select " + column + "::text from " + holder.singleLinks + " where ");
  aux.Add(AuxHolderCondition(aux, holder, "") + " and id_prmt = :id_prmt");
  aux.SetParam("id_prmt", holder.prmtId);
  auto held = Texts(aux);
  if (!held) return;
  // For these types the id is compared as it is; for others it may be a JSON object, and the
  // holder's parameter picks the member.
  const bool objects = config.Type == common::kTypeObjects || config.Type == common::kTypeTableRows;
  AddHeldExclusion(where, objects ? "d.id::text" : JsonOrTextKey(holder.prmtId), std::move(*held));
}

// Excludes by a combination of values: unique 7 and 9 stored in columns a and b compare the array
// of the id's members "7" and "9" with array[a::text,b::text] of each held row. Unlike the other
// two exclusions, the held rows are read by a subselect inside the list statement.
void ExclusionE2(ListConditions& where, dbpg::Conn& aux, const common::ConfigParam& config, const ListHolder& holder) {
  auto table = ConfigIdentifier(config.SaveTable);
  if (!table) return;
  std::vector<int64_t> kept;
  const auto attrs = UniqueAttributes(aux, config.Unique, &kept);
  if (attrs.empty()) return;
  std::string keys;
  for (int64_t u : kept) {
    if (!keys.empty()) keys += ",";
    keys += "d.id::text::jsonb->>" + std::to_string(u) + "::text";
  }
  // Bound on where and not on aux, because this condition runs as part of the list.
  const std::string owner = HolderCondition(holder, "", [&](const dbpg::Param& v) { return where.Bind(v); });
  where.Add(" array[" + keys + "] not in (select array[" + Join(attrs, "::text") + "] from " + *table +
            " where id_prmt = " + std::to_string(config.IdPrmt) + " and " + owner + ") ");
}

void ExclusionE3(ListConditions& where, dbpg::Conn& aux, const common::ConfigParam& config, const ListHolder& holder,
                 const std::string& column) {
  // Runs its own queries on aux, so it has to finish before the statement below is built there.
  const auto attrs = UniqueAttributes(aux, config.Unique, nullptr);
  if (attrs.empty()) return;
  std::string orcAttrs, rowAttrs;
  for (const auto& a : attrs) {
    orcAttrs += (orcAttrs.empty() ? "" : ",") + std::string("orc.") + a;
    rowAttrs += (rowAttrs.empty() ? "" : ",") + std::string("r.") + a;
  }
  // Collects the values held in those of the holder's rows whose unique attributes equal the ones
  // of the current row. If the current row has a = 'X', values in other rows with 'X' are excluded
  // and those in rows with 'Y' stay available.
  aux.Add("select orc." + column + "::text from orc where " + AuxHolderCondition(aux, holder, "orc.") +
          " and orc.id_prmt = :id_prmt_own and array[" + orcAttrs + "] in (select array[" + rowAttrs +
          "] from orc r where r.id_prmt = :id_prmt_own and r.id_obj_rlt_cnt = :id_row)");
  aux.SetParam("id_prmt_own", config.IdPrmtOwn);
  aux.SetParam("id_row", holder.rowId);
  auto held = Texts(aux);
  if (!held) return;
  AddHeldExclusion(where, JsonOrTextKey(holder.prmtId), std::move(*held));
}

std::string Quoted(std::string_view name) {
  std::string out;
  // PostgreSQL refuses a zero-length identifier, so a name that cannot be quoted makes the
  // statement fail instead of entering it unquoted.
  if (!dbpg::AppendIdentifier(out, name)) return "\"\"";
  return out;
}

// The operator of a filter text: a first ">", "<" or "=", else "!=", else none.
std::pair<std::string, std::string> Operator(std::string_view value) {
  if (!value.empty() && (value[0] == '>' || value[0] == '<' || value[0] == '='))
    return {std::string(value.substr(0, 1)), std::string(value.substr(1))};
  if (value.starts_with("!=")) return {"!=", std::string(value.substr(2))};
  // An empty operator tells the caller to use the whole value as a search pattern.
  return {};
}

}  // namespace

void ListConditions::Add(std::string_view condition) {
  text += text.empty() ? " where " : " and ";
  text += condition;
}

std::string ListConditions::Bind(dbpg::Param value) {
  // The count of values so far gives "__sl0", "__sl1" and so on. Names stay distinct only while
  // nothing is removed from params.
  std::string name = "__sl" + std::to_string(params.size());
  params.emplace(name, std::move(value));
  return name;
}

ListHolder DocumentHolder(const common::SelectionListIds& ids) {
  return {"object_relation_count", {{"id_obj_own", ids.IdObj, "::uuid"}}, ids.IdPrmt, ids.IdRow};
}

void AddExclusion(ListConditions& where, dbpg::Conn& aux, const common::ConfigParam& config,
                  const ListHolder& holder) {
  if (config.Reselection) return;
  const bool single = config.SaveTableColumn == kIdObjMem;
  if (single && config.Unique.empty()) {
    ExclusionE1(where, aux, config, holder, std::string(kIdObjMem));
  } else if (single) {
    ExclusionE2(where, aux, config, holder);
  } else if (!config.Unique.empty()) {
    // A storage column other than id_obj_mem without "unique" gets no exclusion. The name is
    // checked here because ExclusionE3 writes it into its SQL.
    if (auto column = ConfigIdentifier(config.SaveTableColumn)) ExclusionE3(where, aux, config, holder, *column);
  }
}

void AddSearch(ListConditions& where, std::string_view filter) {
  // One matching element of id_ is enough for a row to stay. The pattern comes from
  // common::SearchPattern, not from the function of the same name in this namespace.
  if (filter.empty()) return;
  where.Add(" exists (select 1 from (select unnest (id_) t) d where d.t ilike :" +
            where.Bind(common::SearchPattern(filter)) + ")");
}

void AddColumnFilters(ListConditions& where, const common::TextMap& filters, const ColumnTypeByName& typeOf,
                      const ColumnTypeByName& emptyTest) {
  for (const auto& [key, value] : filters) {
    const std::string col = Quoted(key);
    // Tested before the operators, since its leading "=" would otherwise be taken as one.
    // Lower-casing accepts "=Пусто" too.
    if (global::ToLowerUtf8(value) == "=пусто") {
      const std::string type = emptyTest ? emptyTest(key) : std::string();
      if (type == "jsonb") {
        // "filter" is preferred and "value" used when it is missing; a cell with neither yields
        // NULL and counts as empty.
        const std::string v = "coalesce(" + col + "::jsonb->>'filter'," + col + "::jsonb->>'value')";
        where.Add(" (" + v + " is null or " + v + " = '') ");
      } else {
        where.Add(" (" + col + "::text is null or " + col + "::text = '') ");
      }
      continue;
    }
    const std::string type = typeOf ? typeOf(key) : std::string();
    // Operators apply to numeric and date columns only. On a numeric column ">5" compares with 5,
    // while on a text column the whole ">5" is searched for as text.
    const auto [op, operand] = type.empty() ? std::pair<std::string, std::string>{} : Operator(value);
    if (type == "numeric" && !op.empty()) {
      where.Add(" " + col + "::numeric " + op + " (:" + where.Bind(operand) + ")::numeric ");
    } else if (type == "date" && !op.empty()) {
      where.Add(" pparam.to_date(" + col + ") " + op + " pparam.to_date(:" + where.Bind(operand) + ") ");
    } else if (type == "jsonb") {
      where.Add(" coalesce(" + col + "::jsonb->>'filter'," + col + "::jsonb->>'value') ilike :" +
                where.Bind(common::SearchPattern(value)) + " ");
    } else {
      where.Add(" " + col + "::text ilike :" + where.Bind(common::SearchPattern(value)) + " ");
    }
  }
}

std::string ListOrder(std::string_view sortBy, bool sortDesc, const dbpg::QuerySort& sort, const ColumnAt& columnAt) {
  const bool marked = sort.TypeSort == "ls" || sort.TypeSort == "fs";
  if (sortBy.empty()) return marked ? sort.Sort : std::string();
  // The client counts columns from 0 and SQL from 1, so "c4" becomes position 5.
  const int64_t n = global::ToInt64(global::ReplaceAll(sortBy, "c", "")) + 1;
  const std::string position = std::to_string(n);
  std::string order;
  // The source's own sort leads and the client's column follows: Sort "a" with "c4" descending
  // gives "a,5 desc ". With "ls" the same input, ordered by position, gives "5 desc ,a".
  if (sort.TypeSort == "fs") {
    order = sort.Sort + "," + position;
  } else {
    const TypedColumn c = columnAt ? columnAt(n) : TypedColumn{"any", {}};
    // PostgreSQL reads a number in "order by" as a column position only when it stands alone, so
    // the casts below need the column's name.
    const std::string col = Quoted(c.name);
    if (c.type == "date")
      order = " pparam.to_date(coalesce(" + col + "->>'sort', " + col + "->>'value')) ";
    else if (c.type == "jsonb")
      order = "case when " + col + "::jsonb?'sort' then " + col + "::jsonb->'sort' else " + col + "::jsonb->'value' end";
    else if (c.type == "numeric")
      order = " " + col + "::numeric ";
    else
      order = position;
  }
  // The direction applies to the client's column alone, as the marker's sort is either before it
  // or added after it.
  order += sortDesc ? " desc " : " asc ";
  if (sort.TypeSort == "ls") order += "," + sort.Sort;
  return order;
}

std::string AskColumnType(dbpg::Conn& meta, std::string_view title, std::string_view column) {
  // Replaces the text loaded on meta, so meta must not be a connection on which another statement
  // is being built.
  dbpg::GetSql(meta, kTypeByName);
  meta.SetParam("name", std::string(title));
  meta.SetParam("nameColumn", std::string(column));
  // The empty type makes AddColumnFilters compare the column as text.
  if (!meta.Exec(dbpg::QueryType::Select) || meta.Count == 0) return {};
  return meta.Vls(1, 1);
}

TypedColumn AskColumnAt(dbpg::Conn& meta, std::string_view title, int64_t position) {
  dbpg::GetSql(meta, kTypeAt);
  meta.SetParam("name", std::string(title));
  meta.SetParam("indexColumn", position);
  if (!meta.Exec(dbpg::QueryType::Select) || meta.Count == 0) return {};
  // Read by position: the named text must return the type first and the name second.
  return {meta.Vls(1, 1), meta.Vls(1, 2)};
}

}  // namespace tarvik::doc
