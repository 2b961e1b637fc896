/*
 * Reads charts from the database and hands it the users' changes, one select of a single pgantt
 * function per call. GetGantt picks the document or the service function, decodes the first cell
 * of the answer and fills the defaults; SaveChanges turns the payload into JSON, runs on its own
 * connection and answers the parsed object. Both single out SQLSTATE P0001, so that a text raised
 * for the user stays apart from other failures.
 */
#include "internal/server/services/gantt/gantt.h"

#include "internal/server/common/named_query.h"
#include "internal/server/models/validator.h"
#include "pkg/global/json.h"

namespace tarvik::services::gantt {
namespace {

constexpr std::string_view kDocumentChart = "select pgantt.get_gantt(:idObj, :idPrmt, :idPers)";
constexpr std::string_view kServiceChart = "select pgantt.get_gantt4service(:idObj, :idGrown, :idPers, null, :idPrmt)";
constexpr std::string_view kSaveChanges = "select pgantt.set_gantt_service(cast(:setServerParams as jsonb), :idPers)";

constexpr std::string_view kUserMessage = "P0001";
constexpr std::string_view kNotApplied = "не удалось применить изменения графика";
constexpr std::string_view kNoObject = "некорректный json из процедуры обработки";

// Null covers both an error without a database part and one with another SQLSTATE, so callers need
// a single test.
const global::DbError* UserMessage(const global::Error& err) {
  const auto* db = err.Db();
  return db && db->sqlstate == kUserMessage ? db : nullptr;
}

// Row 1, column 1 as text; no row and NULL give the empty text.
std::string FirstCell(const dbpg::Conn& conn) { return conn.Count > 0 ? conn.Vls(1, 1) : std::string(); }

}  // namespace

bool IsServiceChart(const GetGanttPayload& payload) { return !payload.IdObj.empty() && !models::IsUuid(payload.IdObj); }

ChartResult GetGantt(dbpg::Conn& conn, const GetGanttPayload& payload, const std::string& userId) {
  ChartResult out;
  const bool service = IsServiceChart(payload);
  conn.Add(service ? kServiceChart : kDocumentChart);
  conn.SetParam("idObj", payload.IdObj);
  conn.SetParam("idPrmt", payload.IdParam);
  conn.SetParam("idPers", userId);
  // Bound for a service only, as the document text has no :idGrown placeholder. An "id_org" that
  // is empty or no UUID gives way to the fallback.
  if (service)
    conn.SetParam("idGrown", models::IsUuid(payload.IdOrg) ? payload.IdOrg : std::string(kFallbackOrganisation));
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) {
    // The failure paths return before the defaults are filled, so check failure before using
    // chart.
    out.failure = ChartError{UserMessage(st.error()) ? ChartError::Refused : ChartError::Query, st.error()};
    return out;
  }
  // An empty cell skips decoding and leaves the default-constructed chart, which still gets its
  // defaults below.
  if (const auto text = FirstCell(conn); !text.empty()) {
    auto decoded = global::DecodeRecordStrict<GanttChart>(text);
    if (!decoded) {
      out.failure = ChartError{ChartError::Decode, decoded.error()};
      return out;
    }
    out.chart = std::move(*decoded);
  }
  SetGanttChartDefaults(out.chart);
  return out;
}

global::Expected<boost::json::object> SaveChanges(const std::string& databaseId, const std::string& userId,
                                                  const GanttChangesPayload& payload) {
  // Encoded before a connection is taken, so a payload that cannot be written costs none.
  auto json = global::RecordToJson(payload);
  if (!json) return json.error();
  auto conn = dbpg::NewConnection(std::stop_token(), databaseId);
  if (!conn) return global::Error(std::string(common::kErrConnect), conn.error());
  conn->Add(kSaveChanges);
  conn->SetParam("setServerParams", std::move(*json));
  conn->SetParam("idPers", userId);
  if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
    if (const auto* db = UserMessage(st.error())) return global::Error(db->message, st.error());
    return global::Error(std::string(kNotApplied), st.error());
  }
  auto parsed = global::ParseJson(FirstCell(*conn));
  // Valid JSON is not enough: an array, a number or null parses and is still refused.
  if (!parsed || !parsed->is_object()) return global::Error(std::string(kNoObject));
  return std::move(parsed->get_object());
}

}  // namespace tarvik::services::gantt
