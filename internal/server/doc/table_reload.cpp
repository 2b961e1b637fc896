/*
 * Fills a table with every row its filters allow, using one of two engines picked by the
 * configuration, and turns an engine's error into the message to answer. ReloadAllRows supplies
 * engine v1 bound to the owner and leaves the choice to ReloadAllRowsBy. The ids and filters must
 * be in the table before the load; afterwards the loaded rows go one at a time to AppendRowIds.
 */
#include "internal/server/doc/table_reload.h"

#include "internal/server/common/table_v2.h"
#include "internal/server/doc/resave.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kLoadFailed = "Ошибка при загрузке таблицы";

}  // namespace

std::optional<ReloadFailure> ReloadAllRowsBy(std::string_view kind, const TableEngine& other, std::string_view userId,
                                             common::Table& table, common::ConfigParam cp, const TableRequest& request,
                                             const ReloadTexts& texts) {
  // Kept in a variable because cp is moved into the v2 call, yet the failure path needs the choice
  // again.
  const bool v2 = cp.VersionTable == 2;
  const auto st = v2 ? common::GetTable(kind, userId, table, "", true, {request.databaseId, request.stop}, std::move(cp))
                     : other(userId, table, "", true, request);
  if (st) return std::nullopt;
  // A message meant for the user goes out without an error list, even when texts.withErrors is
  // set.
  if (v2)
    if (const std::string* message = UserMessage(st.error())) return ReloadFailure{*message, {}};
  ReloadFailure failure{std::string(v2 ? kLoadFailed : texts.v1Failed), {}};
  if (texts.withErrors) failure.errors.push_back(st.error());
  return failure;
}

// Replaces the table's three filters and leaves this object's moved from, so call it once.
void ShownFilters::MoveTo(common::Table& table) {
  table.HardFilter = std::move(HardFilter);
  table.ColumnFilter = std::move(ColumnFilter);
  table.ExtendedFilter = std::move(ExtendedFilter);
}

const global::JsonRecord<ShownFilters>& ShownFilters::JsonFields() {
  using S = ShownFilters;
  static const global::JsonRecord<S> r("ShownFilters", {
                                                           {"hardFilter", &S::HardFilter},
                                                           {"columnFilter", &S::ColumnFilter},
                                                           {"extendedFilter", &S::ExtendedFilter},
                                                       });
  return r;
}

std::optional<ReloadFailure> ReloadAllRows(std::string_view userId, const TableOwner& owner, common::Table& table,
                                           common::ConfigParam cp, const TableRequest& request,
                                           const ReloadTexts& texts) {
  // The lambda refers to owner, which is enough because the engine runs before this function
  // returns.
  const TableEngine v1 = [&owner](std::string_view user, common::Table& t, std::string_view extraWhere, bool all,
                                  const TableRequest& r) { return GetTableRows(user, owner, t, extraWhere, all, r); };
  return ReloadAllRowsBy(common::kOwnerDoc, v1, userId, table, std::move(cp), request, texts);
}

// For {"id": {"a": 5, "b": "x"}} Integers appends "5" and Texts appends "x".
void AppendRowIds(const common::TableRow& row, RowIdKind kind, std::vector<std::string>& ids) {
  const auto* cell = row.if_contains("id");
  if (!cell || !cell->is_object()) return;
  for (const auto& kv : cell->get_object()) {
    const auto& v = kv.value();
    if (kind == RowIdKind::Texts) {
      if (v.is_string()) ids.emplace_back(v.get_string());
    } else if (v.is_int64()) {
      ids.push_back(std::to_string(v.get_int64()));
    }
  }
}

}  // namespace tarvik::doc
