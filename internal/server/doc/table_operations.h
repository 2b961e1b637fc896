#pragma once
// Operations on a whole table parameter of a document: the caller's choice of shown and hidden
// columns, the caller's grouping columns (both kept by the database per user and table
// parameter), and the export of the whole table to an XLSX workbook stored as a generated file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>

#include "internal/server/common/program.h"
#include "internal/server/common/table.h"
#include "internal/server/common/table_sheet.h"
#include "internal/server/dbpg/conn.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// A list the client leaves out is bound as the JSON null.
struct TableSetColumnsPayload {
  std::optional<std::vector<std::string>> Hidden;   // "hidden"
  std::optional<std::vector<std::string>> Visible;  // "visible"
  static const global::JsonRecord<TableSetColumnsPayload>& JsonFields();
};

struct TableSetGroupsPayload {
  std::optional<boost::json::array> Groups;  // "groups": values of any kind
  static const global::JsonRecord<TableSetGroupsPayload>& JsonFields();
};

// POST "/documents/:idDoc/tables/:idTable/set-columns" and ".../set-groups": 1000 on success,
// 4005 for a document id that is no UUID or a table id that is no number, 4000 "Ошибка при
// изменении значения" when the database refuses.
httpserver::Handler TableSetColumns(common::IProgram& program);
httpserver::Handler TableSetGroups(common::IProgram& program);

inline constexpr std::string_view kColumnsStored = "Сохранение набора колонок выполнено успешно";
inline constexpr std::string_view kGroupsStored = "Сохранение групп колонок выполнено успешно";

// Reads a body into the named text's parameters besides the caller and the table; false when the
// body does not bind.
using SettingsBind = std::function<bool(std::string_view body, dbpg::ParamMap& params)>;
SettingsBind BindColumns();  // "hidden", "visible"
SettingsBind BindGroups();   // "groups"

// One column or group set of a table parameter kept by a named text.
struct TableSetting {
  std::string_view ownerParam;  // the path parameter of the table's owner, checked by ownerRule
  std::string_view ownerRule;
  std::string_view title;       // the named text, run with :idPrsn (the caller), :idPrmt (":idTable")
  std::string_view stored;      // the success message
  SettingsBind bind;
  bool cancelled = true;        // whether the client going cancels the text
};
// The handler of a set: 4005 "Переданы неверные параметры" for an owner or table id that breaks its
// rule, 4006 for a body that does not bind, 4000 "Ошибка при изменении значения" when the text fails,
// 1000 with the message otherwise.
httpserver::Handler StoreTableSetting(common::IProgram& program, const TableSetting& setting);

// POST "/documents/:idDoc/tables/:idTable/export": the whole table read through engine v1 (or
// the pseudo table it names), written to a workbook of one sheet and stored for download; the
// answer names the stored file {"id", "fileName" "Table.xlsx", "size"}.
httpserver::Handler TableExport(common::IProgram& program);

// Writes the table's sheet "Sheet1" to a workbook at path: a header row of the labels without
// client mark-up, then one row per table row; the fields whose idprmt is in hiddenFields are left
// out. tmpDir holds the writer's scratch files. On failure the file may be left incomplete.
global::Status WriteTableWorkbook(const common::Table& table, const std::string& path, const std::string& tmpDir,
                                  const common::SheetOptions& options = {});

}  // namespace tarvik::doc
