#pragma once
// The document-flow timeline: GET /documents/:idDoc/get-timeline reads the stages a document has
// passed and has still to pass ("GetTimeline"), POST /doc/getListForTimeline/:idDoc/:idEtap gives
// the selection list of values for one stage ("GetListForTimeline", searched, sorted and paged),
// POST /doc/saveParamTimeline saves the value chosen for a stage (pparam.save_timeline). The
// stages and the effect of a save are the database's; these handlers shape requests and answers.
//
// Connections: one of the request's database each, never cancelled by the client going.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/program.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/dbpg/fill.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// One stage; every key but the first three is left out when empty, zero or false.
struct Timeline {
  std::string Id;        // "id"
  std::string Title;     // "title"
  std::string Value;     // "value": who or what was chosen at the stage
  std::string ValueId;   // "value_id"
  std::string Datetime;  // "datetime"
  int64_t Status = 0;    // "status"
  bool Access = false;   // "access"
  std::string Info;      // "info"
  std::string Tooltip;   // "tooltip"

  static const global::JsonRecord<Timeline>& JsonFields();
};

// The stages of the database's answer as the JSON text of the answer's result: "null" for no
// text or a text that is no JSON array; a member of the wrong kind is left empty, unknown
// members are dropped.
std::string TimelineResultJson(const std::optional<std::string>& text);

// The body of the stage save, passed on as the function's JSON.
struct SaveParamTimeLine {
  std::string IdObj;   // "id_obj": the document
  std::string IdEtap;  // "id_etap": the stage
  std::string Value;   // "value"
  std::string UserId;  // "userId": always the caller

  static const global::JsonRecord<SaveParamTimeLine>& JsonFields();
};

// The WHERE clause of the stage's value list: " where 1 = 1", then " and " conditions for the
// search text over the array column id_ and for each column filter in sorted key order. Patterns
// are bound (":__tl1", ...), column names quoted identifiers; a name holding a NUL is the error.
struct TimelineFilter {
  std::string where;
  dbpg::ParamMap params;
};
global::Expected<TimelineFilter> TimelineListFilter(const common::SelectionList& list);

// The ORDER BY items: the result column one after the number of "sortBy" ("c3" orders by column
// 4), "asc " or "desc "; an empty "sortBy" becomes "c1".
std::string TimelineListSort(common::SelectionList& list);

// Puts fragments into a loaded text in place of their ":name" placeholders (a ':' not after
// another, the name not followed by a name character), before the text's values are filled.
std::string SpliceFragments(std::string_view text, const std::vector<std::pair<std::string_view, std::string_view>>& fragments);

httpserver::Handler GetTimeline(common::IProgram& program);
httpserver::Handler GetListTimeLine(common::IProgram& program);
httpserver::Handler SaveTimeLine(common::IProgram& program);

}  // namespace tarvik::doc
