#pragma once
// The source of a document's selection list: which SQL lists the candidates. It is chosen from
// the parameter's configuration and the request (print-form formats, range and composite cells,
// query lists, add menus, info decoding, pick lists with their tabs and menus, generated lists,
// dictionaries), loaded on the list connection with the standard context and bound there; a
// pick list's "=case" text names the title at run time. A first run with no column filter takes
// the default filter of the configuration or of the chosen tab.

#include <string>
#include <string_view>

#include "internal/server/common/config_param.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/common/selection_list_ids.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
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

// The chosen source: the list connection's buffer holds its text, bound. ended: the call ends
// with success and nothing more is written (a pick list's "=case" named no title).
struct ChosenSource {
  bool ended = false;
  std::string title;          // the title loaded last; empty for none
  std::string searchColumns;  // generated sources
  GeneratedColumns generated;
};

global::Expected<ChosenSource> ChooseSource(SourceCall& call);

// A list generated from the parameter's root classes ("id_cls_root"): with faces one select
// over their classes, else one select per class joined by " union all " (selection_generated.cpp).
global::Status GeneratedSource(SourceCall& call, ChosenSource& out);

// The standard context and bindings of a source text.
dbpg::SqlContext StandardContext(const SourceCall& call);
void BindStandard(const SourceCall& call, dbpg::Conn& conn);

// Whether a title names an "=case" text.
bool IsCaseTitle(std::string_view title);

}  // namespace tarvik::doc
