#pragma once
// Gantt charts: every chart is computed by functions of the database schema pgantt, and every
// action of a user on a chart is handed to one of them; the server keeps no chart state.
//
// Connections: GetGantt runs on the caller's; SaveChanges takes one of its own, which the
// client's going does not cancel, and gives it back before it returns.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/dbpg/conn.h"
#include "internal/server/services/gantt/chart.h"
#include "pkg/global/error.h"

namespace tarvik::services::gantt {

// The organisation of a chart whose "id_org" names none.
inline constexpr std::string_view kFallbackOrganisation = "d5a37df6-83bf-411e-9b64-4deeaff2e7f7";

// A chart belongs to a service when "id_obj" is set and is no UUID; otherwise to a document.
bool IsServiceChart(const GetGanttPayload& payload);

// Why a chart could not be read.
struct ChartError {
  enum Kind {
    Refused,  // the function raised a message for the user (SQLSTATE P0001): error's text
    Query,    // the function failed otherwise
    Decode,   // it answered JSON that is no GanttChart
  } kind;
  global::Error error;
};

struct ChartResult {
  GanttChart chart;
  std::optional<ChartError> failure;
};

// Reads the chart of the payload's document or service parameter for the user, with the
// defaults applied; a NULL chart is the empty chart. "id_param" is passed on as it is.
ChartResult GetGantt(dbpg::Conn& conn, const GetGanttPayload& payload, const std::string& userId);

// Hands the action of payload to pgantt.set_gantt_service for the user and answers its JSON
// object. The error texts are the users' messages: the connection's, the database's own
// message (P0001), "не удалось применить изменения графика", "некорректный json из процедуры
// обработки".
global::Expected<boost::json::object> SaveChanges(const std::string& databaseId, const std::string& userId,
                                                  const GanttChangesPayload& payload);

}  // namespace tarvik::services::gantt
