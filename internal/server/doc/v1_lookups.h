#pragma once
// What engine v1 asks of the database while it builds a table: captions, rights, the texts of
// joins and dynamic columns, checks. The building stages (the column loop, the assembly, the
// fields and rows) see only this interface, so they run over plain inputs in tests and
// benchmarks; V1DbLookups answers from a connection the call holds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/type_asp.h"
#include "internal/server/dbpg/named_sql.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// The ids of the call that every lookup may bind.
struct V1Ids {
  std::string userId;
  std::string docId;
  int64_t tableId = 0;
  std::string rowId;  // the owner's row id (handed to the column edit check)
  std::string idOrg;  // the table's organisation (Table::IdOrg; empty for document tables)
  common::ObjectInfo obj;
};

// A column that a column's dynamic-filling text yields.
struct DynamicFillRow {
  std::string idPrmt;
  std::string nameColumn;
};

// A row of object_relation_count_columns: one dynamic column of the table in the document.
struct DynamicColumnRow {
  std::string idObj;        // the document whose name can caption the column
  std::string description;
  int64_t type = 0;
  std::string attr;         // the column of the table rows that stores its value
  std::string config;       // JSON object of texts
  std::string id;
};

// The per-cell and per-table rights the rows ask (the document predicates).
enum class CellRight { Visible, ExecutionEdit, Edit, Background, LineThrough, EditPredefined };

class V1Lookups {
public:
  virtual ~V1Lookups() = default;

  // The column caption through the configuration's columnName text (the default without one).
  virtual std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) = 0;
  // The user's rights on the column at the document's stage; false flags when they fail.
  virtual common::StateParam StateKDO(int64_t columnId) = 0;
  // "doc GetEdit" for the column.
  virtual global::Result<bool> Edit(const dbpg::SqlContext& c) = 0;
  // The named text of a join, loaded with a context of the user id only.
  virtual global::Expected<std::string> JoinText(std::string_view title) = 0;
  // The columns the dynamic-filling text title yields for column columnId.
  virtual global::Expected<std::vector<DynamicFillRow>> ColumnDynamicFilling(std::string_view title,
                                                                             int64_t columnId) = 0;
  // The stored body of a named text (empty when no text has that title).
  virtual global::Expected<std::string> NamedBody(std::string_view title) = 0;
  // A named text run with params: row 1, column 1 when it is a non-null text, else nullopt.
  virtual global::Expected<std::optional<std::string>> FirstText(std::string_view title,
                                                                 const dbpg::ParamMap& params) = 0;
  // The configuration of a parameter ("doc GetParamCP"), an empty one with the error.
  virtual global::Result<common::ConfigParam> ParamConfig(int64_t prmtId) = 0;
  // The dynamic columns of the table in the document, in their order.
  virtual global::Expected<std::vector<DynamicColumnRow>> DynamicColumns() = 0;
  // The caption statement sql of a dynamic column run for the document idObj: row 1, column 1.
  virtual global::Expected<std::string> DynamicCaption(const std::string& sql, const std::string& idObj) = 0;
  // The column descriptions of the table for a dynamic-filling statement ("getParamDoc").
  virtual global::Expected<std::vector<common::TypeASP>> ParamDoc() = 0;

  // A right of the rows; a failure counts as no.
  virtual bool Right(CellRight right, const dbpg::SqlContext& c) = 0;
  // "doc GetDecoration cells": does the condition hold for the cell; a failure counts as no.
  virtual bool Decoration(const dbpg::SqlContext& c, std::string_view condition, const boost::json::object& post) = 0;
  // A menu check: sql (composed from a check function the configuration names) with params;
  // true only when it runs and row 1, column 1 is true.
  virtual bool Check(const std::string& sql, const dbpg::ParamMap& params) = 0;

  // Asking the rows' questions (Right, Decoration, Check) together, in rounds (ConvertRows).
  // While collecting, a question not answered yet is noted and answered with the guess that
  // leads to the fewest further questions (no for a right or a check, yes for a decoration, which
  // ends the search for one), so a pass never asks what the true answers would not ask. AskNoted
  // asks what was noted together and keeps the answers; false when nothing was noted. Lookups
  // that answer at once note nothing. An answer kept is the answer for the rest of the run.
  virtual void Collect(bool) {}
  virtual bool AskNoted() { return false; }
};

// The lookups on one held connection (nested statements share it; its own buffer stays as it is).
std::unique_ptr<V1Lookups> V1DbLookups(const dbpg::Conn& held, const V1Ids& ids);

}  // namespace tarvik::doc
