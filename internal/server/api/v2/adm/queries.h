#pragma once
// What the operations of the stored query editor share: the two tables of named SQL texts, the
// choice of the one a save writes to, and the answers' texts.

#include <array>
#include <string>
#include <string_view>

namespace tarvik::api::adm {

inline constexpr std::string_view kSysSql = "sys_sql";
inline constexpr std::string_view kSysSqlCore = "sys_sql_core";
// The order in which a text is looked for.
inline constexpr std::array<std::string_view, 2> kSqlTables{kSysSql, kSysSqlCore};

inline constexpr std::string_view kMsgBadId = "Неправильный идентификатор";
inline constexpr std::string_view kMsgBodyFailed = "Возникла ошибка в теле запроса";

// The table named in a save, when it is one of the two; sys_sql otherwise.
inline std::string_view TargetTable(std::string_view table) { return table == kSysSqlCore ? kSysSqlCore : kSysSql; }

// The "modified" text: the time and, when the database gives one, the saver's short name.
inline std::string ModifiedText(std::string dt, const std::string& fio) {
  if (!fio.empty()) dt += " - " + fio;
  return dt;
}

}  // namespace tarvik::api::adm
