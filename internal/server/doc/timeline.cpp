/*
 * Answers the requests that read a document's timeline and save the value of one stage. Reading
 * checks the document id, runs the named query and passes the text of its first cell through
 * TimelineResultJson, which turns it into records and back into JSON. Saving decodes the body into
 * a record, puts the caller's id into it and hands the record, encoded again, to the database as
 * one JSON parameter. The JsonFields tables drive both directions. Each request opens a connection
 * of its own, in the database chosen by its host.
 */
#include "internal/server/doc/timeline.h"

#include "internal/server/api/request/outcome.h"
#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/first_cell.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"

namespace tarvik::doc {
namespace {

using global::JsonRecord;
using global::Write;

constexpr std::string_view kWrongDocId = "Предоставлен неправильный параметр идентификатор документа";
constexpr std::string_view kTimelineFailed = "Возникла ошибка при получении документооборота";
constexpr std::string_view kSaveFailed = "Ошибка при изменении параметра";
constexpr std::string_view kSaveTimeline = "select pparam.save_timeline(cast(:jsonParam as jsonb))";

}  // namespace

// One table serves both reading and writing: TimelineResultJson fills the stages by it and writes
// them out by it, so a key changed here changes on both sides. It is built once, on the first
// call.
const JsonRecord<Timeline>& Timeline::JsonFields() {
  // The first three keys are written even when empty: a stage with just the id "5" gives "id",
  // "title" and "value". A Status of 0 is left out, so a client cannot tell it from a missing one.
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<Timeline> r("Timeline", {
                                                      {"id", &Timeline::Id},
                                                      {"title", &Timeline::Title},
                                                      {"value", &Timeline::Value},
                                                      {"value_id", &Timeline::ValueId, o},
                                                      {"datetime", &Timeline::Datetime, o},
                                                      {"status", &Timeline::Status, o},
                                                      {"access", &Timeline::Access, o},
                                                      {"info", &Timeline::Info, o},
                                                      {"tooltip", &Timeline::Tooltip, o},
                                                  });
  return r;
}

const JsonRecord<SaveParamTimeLine>& SaveParamTimeLine::JsonFields() {
  // "userId" is readable from the body as well, but SaveTimeLine overwrites it before the record
  // is encoded.
  static const JsonRecord<SaveParamTimeLine> r("SaveParamTimeLine", {
                                                                        {"id_obj", &SaveParamTimeLine::IdObj},
                                                                        {"id_etap", &SaveParamTimeLine::IdEtap},
                                                                        {"value", &SaveParamTimeLine::Value},
                                                                        {"userId", &SaveParamTimeLine::UserId},
                                                                    });
  return r;
}

// Every failure gives the text "null", so the caller has valid JSON to put into the answer in each
// case.
std::string TimelineResultJson(const std::optional<std::string>& text) {
  if (!text) return "null";
  auto parsed = global::ParseJson(*text);
  if (!parsed || !parsed->is_array()) return "null";
  std::vector<Timeline> stages;
  // Keys must match letter for letter: "Title" does not fill "title".
  global::JsonReadState st(global::KeyMatch::Exact);
  // What the read state gathers is not looked at, so a member of the wrong kind does not spoil the
  // other stages.
  global::JsonKind<std::vector<Timeline>>::Read(*parsed, stages, st);
  std::string out;
  if (!global::JsonKind<std::vector<Timeline>>::Write(out, stages)) return "null";
  return out;
}

httpserver::Handler GetTimeline(common::IProgram& program) {
  const auto& config = program.Config();
  // Capturing config by reference refers to the program's object, not to the local name, so the
  // handler may run after this function returns, as long as the program lives.
  return [&config](httpserver::Context& c) {
    const std::string docId = c.Param("idDoc");
    // Checked before connecting, so a malformed id costs no connection.
    if (!models::IsUuid(docId)) {
      response::SendErrWrongParams(c, kWrongDocId);
      return;
    }
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::SendErrConnect(c);
      return;
    }
    const dbpg::ParamMap params{{"id_obj", docId}, {"userId", api::request::UserId(c)}};
    if (auto st = common::RunNamed(*conn, "GetTimeline", params, dbpg::QueryType::Select); !st) {
      response::SendErr(c, kTimelineFailed);
      return;
    }
    std::optional<std::string> text;
    // No row, an unreadable cell and an SQL null all leave text unset, which is answered as null.
    // Rows and columns are counted from 1.
    if (auto cell = conn->Vl(1, 1); conn->Count > 0 && cell && !cell->IsNull()) text = conn->Vls(1, 1);
    // The text is JSON already, so it goes in raw instead of being encoded again as a string.
    response::Default(c, std::nullopt, {response::WithRawResult(TimelineResultJson(text))});
  };
}

httpserver::Handler SaveTimeLine(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto body = global::DecodeRecordStrict<SaveParamTimeLine>(c.Body());
    if (!body) {
      response::SendErrWrongJson(c);
      return;
    }
    // Must come after decoding and before encoding: the saved JSON then names the caller, whatever
    // the body said.
    body->UserId = api::request::UserId(c);
    auto json = global::RecordToJson(*body);
    if (!json) {
      response::SendErrWrongJson(c);
      return;
    }
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::SendErrConnect(c);
      return;
    }
    conn->Add(kSaveTimeline);
    conn->SetParam("jsonParam", std::move(*json));
    // An error ends the request below, while a successful statement without text is read on as an
    // empty string.
    auto result = dbpg::QueryFirstText(*conn);
    if (!result) {
      response::SendErr(c, kSaveFailed);
      return;
    }
    // Only "error" is honoured: every other key stays in the object.
    api::request::AnswerOutcome(
        c, common::ReadResult(result->value_or(std::string()), body->IdObj, {.notices = false, .menu = {}}));
  };
}

}  // namespace tarvik::doc
