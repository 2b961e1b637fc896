// The two pseudo tables of a document that engine v1 serves by name: the document-flow history
// and the related documents. Their rows come from named SQL texts; the result's columns become
// the fields, except "id" and the "id_..." columns, which a cell reads by name.

#include <boost/json/monotonic_resource.hpp>

#include "internal/server/common/search_pattern.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/document_table.h"
#include "internal/server/doc/v1_fields.h"
#include "internal/server/doc/v1_result.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

namespace json = boost::json;

constexpr std::string_view kDocumentFlowTitle = "История документооборота";
// The first letter is a Latin C, as the title is stored.
constexpr std::string_view kRelatedDocumentsTitle = "Cвязанные документы";

// Fields of the result's columns; returns the key list: "id", then "c<position>" per field.
std::vector<V1FieldEntry> PseudoFields(const dbpg::Conn& conn, common::Table& t, std::string_view type) {
  std::vector<V1FieldEntry> keys;
  t.Fields.clear();
  for (size_t i = 0; i < conn.Columns.size(); ++i) {
    const std::string& name = conn.Columns[i].name;
    if (name == "id") {
      keys.push_back({"id", "id"});
      continue;
    }
    if (name.size() > 2 && name.starts_with("id_")) continue;
    common::TableField f;
    f.Key = "c" + std::to_string(i);
    f.Caption = name;
    f.Label = name;
    f.IdPrmt = "_" + std::to_string(i);
    f.Visible = true;
    f.Type = std::string(type);
    t.Fields.push_back(std::move(f));
    keys.push_back({"c" + std::to_string(i), name});
  }
  t.TotalRows = conn.Count;
  t.Rows.Clear();
  return keys;
}

// Adds the result rows first to last (from 1) to the table's items: for each key-list entry j the
// cell that fill makes of the value at position j; every cell is read-only.
template <class Fill>
global::Status AddRows(const dbpg::Conn& conn, const std::vector<V1FieldEntry>& keys, int first, int last,
                       common::Table& t, Fill fill) {
  for (int row = first; row <= last; ++row) {
    unsigned char buffer[4096];
    json::monotonic_resource arena(buffer, sizeof buffer);
    json::object out(&arena);
    for (size_t j = 0; j < keys.size() && j < conn.Columns.size(); ++j) {
      auto value = conn.Vl(row, int(j) + 1);
      json::object c(&arena);
      c["value"] = value ? CellJson(*value, &arena) : json::value(nullptr, &arena);
      fill(row, j, c);
      c["readonly"] = true;
      out[keys[j].key] = std::move(c);
    }
    if (auto st = t.Rows.Add(out); !st) return st;
  }
  return {};
}

}  // namespace

global::Status GetDocumentFlowRows(const TableOwner& owner, common::Table& t, const TableRequest& request) {
  auto conn = dbpg::NewConnection(request.stop, request.databaseId);
  if (!conn) return conn.error();
  dbpg::GetSql(*conn, kDocumentFlowTitle);
  conn->SetParam("id_obj", owner.docId);
  if (auto st = conn->Query(); !st) return st;
  const auto keys = PseudoFields(*conn, t, "label");
  return AddRows(*conn, keys, 1, int(conn->Count), t, [](int, size_t, json::object&) {});
}

global::Status GetRelatedDocumentsRows(std::string_view userId, const TableOwner& owner, common::Table& t,
                                       const TableRequest& request) {
  auto conn = dbpg::NewConnection(request.stop, request.databaseId);
  if (!conn) return conn.error();
  dbpg::GetSql(*conn, kRelatedDocumentsTitle);
  if (conn->Err) return *conn->Err;
  std::string sql = "select * from (" + conn->Sql() + ") d ";
  // Conditions only when the request carries column filters (an empty map too); the column names
  // are quoted identifiers (the database refuses names it does not know), the patterns bound.
  if (t.CustomFilter) {
    std::vector<std::string> conditions;
    int n = 0;
    auto param = [&](std::string pattern) {
      std::string name = "__f" + std::to_string(++n);
      conn->SetParam(name, std::move(pattern));
      return ":" + name;
    };
    if (!t.Filter.empty())
      conditions.push_back("exists (select 1 from unnest(d.id_) as u(v) where u.v ilike " +
                           param(common::SearchPattern(t.Filter)) + ")");
    for (const auto& [column, value] : *t.CustomFilter) {
      std::string q;
      if (auto st = dbpg::AppendIdentifier(q, column); !st) return st;
      if (global::ToLowerUtf8(value) == "=пусто")
        conditions.push_back("(d." + q + "::text is null or d." + q + "::text = '')");
      else
        conditions.push_back("d." + q + "::text ilike " + param(common::SearchPattern(value)));
    }
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "where " : " and ") + conditions[i];
  }
  sql += " order by 4, 2";
  conn->SetBuffer(std::move(sql));
  conn->SetParam("id_obj", owner.docId);
  conn->SetParam("userid", std::string(userId));
  if (auto st = conn->Query(); !st) return st;

  const auto keys = PseudoFields(*conn, t, "link");
  std::vector<std::optional<int>> idColumns;  // per key-list entry: its "id_<label>" column
  for (const auto& k : keys) {
    auto it = conn->ColumnsIndex.find("id_" + k.label);
    idColumns.push_back(it == conn->ColumnsIndex.end() ? std::nullopt : std::optional<int>(it->second));
  }
  // The page, without correcting its number.
  const __int128 page = t.CurrentPage, per = t.PerPage;
  const __int128 first = std::max<__int128>((page - 1) * per, 0) + 1;
  const __int128 last = std::min<__int128>(page * per, conn->Count);
  if (first > last) return {};
  return AddRows(*conn, keys, int(first), int(last), t, [&](int row, size_t j, json::object& c) {
    if (!idColumns[j]) {
      c["access"] = true;
      return;
    }
    auto id = conn->Vl(row, *idColumns[j] + 1);
    const dbpg::Cell idCell = id ? *id : dbpg::Cell{};
    c["value_id"] = CellJson(idCell, c.storage());
    c["access"] = !idCell.IsNull() && IsAccessClass(userId, CellText(idCell), *conn).value;
  });
}

}  // namespace tarvik::doc
