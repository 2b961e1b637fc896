#pragma once
// Named SQL texts: loading a stored text by title into a Conn's buffer, its pre-processing by the
// database ("dbpg processing_sys_sql") and the select wrappers of the table engines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/dbpg/conn.h"

namespace tarvik::dbpg {

// Ids for the pre-processing and SQL fragments for the wrappers. The fragments are SQL composed
// by the engines that fill them; the ids are values.
struct SqlContext {
  std::string IdObj;
  int64_t IdPrmt = 0;
  std::string Value;     // cell predicates only
  std::string TblPrmt;   // cell predicates only
  std::string AttrPrmt;  // cell predicates only
  int64_t TypePrmt = 0;  // type codes reach 10000000110
  std::string IdObjRltCnt;
  int64_t IdCol = 0;
  std::string IdGrown;
  std::string UserId;
  int64_t IdPrmtServ = 0;  // cell predicates only
  std::string Where;
  std::string OuterSelect;
  std::string SearchArray;
  std::string TreeSelect;
  std::string ColumnExprs;
  std::string ColumnNames;
  std::string OrderBy;
  int64_t IdServ = 0;
  int64_t RangeId = 0;  // cell predicates only
  std::string MiddleSelect;
  std::string PseudoTreeHead;
  std::string PseudoTreeTail;
};

// The link-column type whose rows form a tree through "value" and "parent" of their "id".
inline constexpr int kTreeLinkType = 1300026;

// The error of a title that names no text.
inline constexpr std::string_view kNoText = "пустой результат\n";
// The body of the named text of title with its comments removed as GetSql removes them, and
// nothing further done to it; run on loader, whose buffer and result it uses. No text of that
// title is the error kNoText.
global::Expected<std::string> LoadBody(Conn& loader, std::string_view title);
// Loads, pre-processes (with a context) and wraps the text; failures go to c.Err.
void GetSql(Conn& c, std::string_view title, const SqlContext* ctx = nullptr);
// The service-table form; leaves c.Err and c.Sort alone.
void GetSqlService(Conn& c, std::string_view title, const SqlContext* ctx, const RequestText& rt);
// The text with c's parameters and filter fragments filled; ":__sysSQL__" stays; c is unchanged.
global::Expected<std::string> GetDeparamedQuery(const Conn& c, std::string_view sql);
// The diagnostic text of the last statement, printed in debug mode after a failed Exec.
std::string GetSQLQuery(const Conn& c);

// Joins the where fragments of a request text (" ( " and " ) " delimit groups whose fragments
// carry their own connectors; ") d" closes a derived table).
std::string JoinWhere(const std::vector<std::string>& fragments);
// Cuts pseudo-tree column names "123#x..." to their number "123".
std::string CutPseudoTreeNames(std::string_view text);

}  // namespace tarvik::dbpg
