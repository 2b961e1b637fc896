#pragma once
// The source of a document's selection list: which SQL lists the candidates. It is chosen from
// the parameter's configuration and the request (print-form formats, range and composite cells,
// query lists, add menus, info decoding, pick lists with their tabs and menus, generated lists,
// dictionaries), loaded on the list connection with the standard context and bound there; a
// pick list's "=case" text names the title at run time. A first run with no column filter takes
// the default filter of the configuration or of the chosen tab.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/common/selection_list_ids.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/selection_passes.h"
#include "internal/server/doc/selection_steps.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// What the source step reads and where it works. config is the engine's own copy: the step
// sets its "queryselect" (print forms) and "manualReloadList" (tab, add-menu item).
struct SourceCall {
  common::ConfigParam& config;
  const common::SelectionListIds& ids;
  common::SelectionList& list;
  const common::ObjectInfo& doc;
  const std::string& userId;
  dbpg::Conn& conn;  // the list connection
  dbpg::Conn& aux;   // the default filter's
};

global::Expected<ChosenSource> ChooseSource(SourceCall& call);

// A list generated from the parameter's root classes ("id_cls_root"): with faces one select
// over their classes, else one select per class joined by " union all " (selection_generated.cpp).
global::Status GeneratedSource(SourceCall& call, ChosenSource& out);

// How an owner generates a list from root classes.
struct GeneratedQuery {
  // The attribute query of a class: binds :idClsOwn (the root classes) and what bindClass binds;
  // answers id_prmt (NULL: the class has no parameter for the attribute), name, tbl_prmt,
  // attr_prmt, id_dct_type and opt (the parameter's configuration).
  std::string_view attributes;
  std::function<void(dbpg::Conn& aux, int64_t cls)> bindClass;
  bool attributeFailureFails = true;  // else a failing attribute query gives the class no columns
  std::string grown;                  // the organisation that a class not system-wide keeps to
  bool faceGrown = true;              // the face select keeps to it as well
  bool faceObjects = false;           // a face value without a comma becomes {"value": value}
};
global::Status GeneratedSource(const GeneratedQuery& q, const common::ConfigParam& config, dbpg::Conn& conn,
                               dbpg::Conn& aux, ChosenSource& out);

// The standard context and bindings of a source text.
dbpg::SqlContext StandardContext(const SourceCall& call);
void BindStandard(const SourceCall& call, dbpg::Conn& conn);

// Whether a title names an "=case" text.
bool IsCaseTitle(std::string_view title);
// The parts of a column id between its "_" marks ("57_3").
std::vector<std::string_view> ColumnParts(std::string_view idCol);
// Runs the loaded "=case" text: the title in row 1 column 1, empty for no row.
global::Expected<std::string> RunCaseText(dbpg::Conn& conn);
// A query list: the buffer gets the SQL that pquery.get_query answers for the parameter prmtId
// (nothing for no row); its failure is returned.
global::Status LoadQueryList(dbpg::Conn& conn, int64_t prmtId);

}  // namespace tarvik::doc
