#pragma once
// TypeASP: a column description of a service table or of engine v1's parameter lists, as the
// database gives a JSON list of them ("getParamDoc").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/common/config_param.h"
#include "pkg/global/json_record.h"

namespace tarvik::common {

struct TypeColor {
  std::string Color;               // "color"
  std::vector<std::string> Where;  // "where"

  static const global::JsonRecord<TypeColor>& JsonFields();
};

// Where a column's value is saved.
struct SavePlace {
  std::string Id;      // "id"
  std::string Table;   // "table"
  std::string Column;  // "column"
  std::string IdPrmt;  // "id_prmt"

  static const global::JsonRecord<SavePlace>& JsonFields();
};

struct TypeASP {
  int64_t Id = 0;                                          // "id"
  std::string IdDynamic;                                   // "idDynamic"
  std::string Name;                                        // "name"
  std::string TblPrmt;                                     // "tbl_prmt"
  std::string AttrPrmt;                                    // "attr_prmt"
  std::string IdPrmt;                                      // "id_prmt"
  bool Visible = false;                                    // "visible"
  bool Ref = false;                                        // "ref"
  bool Jsonb = false;                                      // "jsonb", left out when false
  std::string Type;                                        // "type"
  std::vector<std::string> Edit;                           // "edit"
  TypeColor Color;                                         // "color"
  std::string QuerySelect;                                 // "queryselect"
  std::string Caption;                                     // "caption"
  std::string Format;                                      // "format"
  int64_t Ord = 0;                                         // "ord"
  std::map<std::string, bool> Dostup;                      // "dostup"
  std::optional<common::SavePlace> SavePlace;              // "savePlace", may be null
  bool Sortable = false;                                   // "sortable"
  bool MassChange = false;                                 // "massChange"
  int64_t MaxRows = 0;                                     // "maxrows", left out when 0
  int64_t Rows = 0;                                        // "rows", left out when 0
  std::map<std::string, common::ContextMenu> ContextMenu;  // "contextmenu", left out when empty
  bool SumColumn = false;                                  // "sumcolumn", left out when false
  std::string SumColumnExpression;                         // "sumcolumnExpression", left out when empty
  std::optional<int64_t> SumColumnRound;                   // "sumcolumnround", left out when null
  int64_t SumColumnLevel = 0;                              // "sumcolumnlevel", left out when 0
  std::string Filter;                                      // "filter", left out when empty
  std::vector<std::string> FilterLevel;                    // "filterlevel", left out when empty

  static const global::JsonRecord<TypeASP>& JsonFields();
};

}  // namespace tarvik::common
