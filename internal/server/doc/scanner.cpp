/*
 * Answers a scanned barcode or QR text for one document in two database steps over one connection:
 * a first named text supplies a pattern, ParseScan splits the scanned text by it, and a second
 * named text saves the parts. ProvideScannerCode checks the document id and the body before it
 * connects, and a failed check or query sends one answer and ends the request. AnswerQueryFailure
 * serves both named texts, and AnswerResult turns the saved result object into the final answer. A
 * text the pattern does not match is still saved in its raw form.
 */
#include "internal/server/doc/scanner.h"

#include "internal/server/api/request/request.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/result_protocol.h"
#include "internal/server/common/save_param.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/global/text.h"
#include "pkg/logging/logging.h"
#include "pkg/pcre/pcre.h"

namespace tarvik::doc {
namespace {

namespace json = boost::json;

constexpr std::string_view kWrongDocId = "Предоставлен неправильный параметр idObj";
constexpr std::string_view kEncodeFailed = "Возникла ошибка обработки кода от сканера штрихкода/QR (агента)";
// For a save that returned a value which is not text holding a JSON object; kNoResult is for a
// save that could not be encoded or returned no value.
constexpr std::string_view kUnreadable = "Возникла ошибка после выполнения действий в ответ на штрихкод/QR";
constexpr std::string_view kNoResult = "Возникла ошибка при выполнении действий в ответ на штрихкод/QR";
// Used both as the group names looked up in the pattern and as the keys of the saved value, so a
// change here must be matched in the database's patterns and in its save text.
constexpr std::string_view kParts[] = {"desc", "edizm", "cnt", "idn"};

// The answer to the save's result object: "error", then a text "warning", then a text "success"
// decide it; a notice of another kind counts as absent and stays in the object.
void AnswerResult(httpserver::Context& c, json::object result, const std::string& docId) {
  // The presence of the key decides, not its value: {"error": null} is also answered as an error.
  if (const auto* error = result.if_contains("error")) {
    response::SendErr(c, common::ControlText(*error));
    return;
  }
  auto under = [&](json::object rest) {
    json::value v = std::move(rest);
    // Sorting gives a stable key order, which erasing a notice from the object can disturb.
    global::SortKeys(v);
    return json::value(json::object{{docId, std::move(v)}});
  };
  // The order is the precedence. With {"warning": "a", "success": "b"} the answer is the warning
  // "a", and "success" stays inside the object under docId.
  for (std::string_view notice : {"warning", "success"}) {
    const auto* v = result.if_contains(notice);
    if (!v || !v->is_string()) continue;
    // Copied before the erase below, which destroys the value v points to.
    const std::string text(v->get_string());
    result.erase(notice);
    if (notice == "warning")
      response::SendWarning(c, text, under(std::move(result)));
    else
      response::SendSuccess(c, text, under(std::move(result)));
    return;
  }
  response::SendNormal(c, under(std::move(result)));
}

}  // namespace

void AnswerQueryFailure(httpserver::Context& c, const global::Error& e) {
  // P0001 is the state PostgreSQL gives to a plain RAISE EXCEPTION, so its message was written by
  // the database's own code. Db() gives null when the error did not come from the database, hence
  // the test before sqlstate is read.
  if (const auto* db = e.Db(); db && db->sqlstate == "P0001")
    response::SendErrQuery(c, {db->message});
  else
    response::SendErrQuery(c);
}

const global::JsonRecord<ProvideScannerCodeRequest>& ProvideScannerCodeRequest::JsonFields() {
  using R = ProvideScannerCodeRequest;
  // The same names decode the client's body and encode the jsonParam of "doc GetScannerParser", so
  // renaming one changes both contracts.
  static const global::JsonRecord<R> r("ProvideScannerCodeRequest", {
                                                                        {"agentId", &R::AgentId},
                                                                        {"computerName", &R::ComputerName},
                                                                        {"data", &R::Data},
                                                                        {"deviceType", &R::DeviceType},
                                                                        {"deviceModel", &R::DeviceModel},
                                                                        {"idObj", &R::IdObj},
                                                                    });
  return r;
}

// Groups are copied as strings, without conversion: for a pattern (?<idn>\d+);(?<cnt>\d+) and the
// data "17;5", idn is "17", cnt is "5", and desc and edizm are empty strings.
global::Expected<ScanValue> ParseScan(std::string_view pattern, std::string_view data) {
  ScanValue scan;
  // Set before the pattern is looked at, so every result that is not an error carries the scanned
  // text.
  scan.value["raw"] = json::string(data);
  if (pattern.empty()) return scan;
  auto compiled = pcre::Pattern::Compile(pattern);
  if (!compiled) return compiled.error();
  auto match = compiled->Exec(data);
  if (!match) {
    scan.matchError = match.error().Message();
    return scan;
  }
  // Without a match the four part keys are absent, which tells this case from a match whose groups
  // are empty.
  if (!*match) return scan;
  for (std::string_view part : kParts) scan.value[part] = json::string((*match)->Named(part));
  return scan;
}

httpserver::Handler ProvideScannerCode(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& log = program.StructuredLogger();
  // The handler keeps references into program, which must therefore outlive it.
  return [&config, &log](httpserver::Context& c) {
    const std::string docId = c.Param("idDoc");
    if (!models::IsUuid(docId)) {
      response::SendErrWrongParams(c, kWrongDocId);
      return;
    }
    auto request = global::DecodeRecordStrict<ProvideScannerCodeRequest>(c.Body());
    if (!request) {
      response::SendErrWrongJson(c);
      return;
    }
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::SendErrConnect(c);
      return;
    }
    auto requestJson = global::RecordToJson(*request);
    if (!requestJson) {
      response::SendErr(c, kEncodeFailed);
      return;
    }
    if (auto st = common::RunNamed(*conn, "doc GetScannerParser", {{"jsonParam", std::move(*requestJson)}},
                                   dbpg::QueryType::Select);
        !st) {
      AnswerQueryFailure(c, st.error());
      return;
    }
    // No row from the parser text gives an empty pattern, and the scan then goes on to the save
    // with "raw" alone.
    const std::string pattern = conn->Count > 0 ? conn->Vls(1, 1) : std::string();
    auto scan = ParseScan(pattern, request->Data);
    // The one error here is a pattern that does not compile. The pattern came from the database,
    // so it is answered as a failed query.
    if (!scan) {
      response::SendErrQuery(c);
      return;
    }
    if (!scan->matchError.empty())
      log.With("category", "doc").With("id", docId).Warn("штрихкод/QR не разобран по шаблону: " + scan->matchError);

    common::SaveParam save;
    // The document saved to is the one in the path, whose form was checked above; the body's idObj
    // reaches only the parser text.
    save.IdObj = docId;
    save.UserId = api::request::UserId(c);
    save.Value = std::move(scan->value);
    auto saveJson = common::SaveParamJson(save);
    if (!saveJson) {
      response::SendErr(c, kNoResult);
      return;
    }
    if (auto st = common::RunNamed(*conn, "doc SaveScanner", {{"jsonParam", std::move(*saveJson)}},
                                   dbpg::QueryType::Select);
        !st) {
      AnswerQueryFailure(c, st.error());
      return;
    }
    auto cell = conn->Vl(1, 1);
    // No row, no cell and an SQL NULL are treated alike, as a save without a result.
    if (conn->Count == 0 || !cell || cell->IsNull()) {
      response::SendErr(c, kNoResult);
      return;
    }
    // std::get below throws on any other alternative of the variant, so the type is tested first.
    if (!std::holds_alternative<std::string>(cell->v)) {
      response::SendErr(c, kUnreadable);
      return;
    }
    auto parsed = global::ParseJson(std::get<std::string>(cell->v));
    // Valid JSON of another kind, such as [1], is refused too, because AnswerResult works on an
    // object's keys.
    if (!parsed || !parsed->is_object()) {
      response::SendErr(c, kUnreadable);
      return;
    }
    AnswerResult(c, std::move(parsed->get_object()), docId);
  };
}

}  // namespace tarvik::doc
