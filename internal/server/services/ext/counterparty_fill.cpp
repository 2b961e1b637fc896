/*
 * Fills a counterparty document in one pass: the search values are read from the document, checked
 * for length, sent through the lookup and turned into objects, whose number then decides the
 * answer. The connection main serves the first read and the final save, while second is handed to
 * the lookup for its own statements. No state outlives a request. Each exit of the entry function
 * has answered the client exactly once, either directly or through the helper it ends with, so
 * nothing may be answered after those helpers return.
 */
#include "internal/server/services/ext/counterparty_fill.h"

#include "internal/server/common/named_query.h"
#include "internal/server/response/response.h"
#include "internal/server/services/ext/counterparty_lookup.h"
#include "internal/server/services/ext/save_params.h"
#include "pkg/global/json.h"
#include "pkg/global/utf8.h"

namespace tarvik::services::ext {
namespace {

using response::WithErrors;

constexpr std::string_view kSearchSql = "Контрагент nvl(ИНН,ОГРН,ОГРНИП)";
constexpr std::string_view kSearchFailed = "Ошибка при определении ИНН или ОГРН";
constexpr std::string_view kNoSearchText = "Ошибка. Заполните вначале ИНН или ОГРН/ОРГНИП для поиска по базам ЕГРЮЛ и ЕГРИП";
constexpr std::string_view kBadLength =
    "Ошибка. Корректная длина ИНН или ОГРН/ОРГНИП для поиска должна быть 10,12,13 или 15 знаков.";
constexpr std::string_view kLookupFailed =
    "Ошибка при получении информации о контрагенте по ИНН или ОГРН из заданного в настройках сервиса";
constexpr std::string_view kConvertFailed = "Ошибка при обработке данных, полученных из сервиса";
constexpr std::string_view kNotFound = "Не найдена информация о контрагенте по указанным ИНН или ОГРН/ОГРНИП";
constexpr std::string_view kNote = "fill_egrul_egrip";

// Counts characters, not bytes: DecodeUtf8 moves i past one whole character per pass, and n counts
// the passes. "ИНН" is 6 bytes in UTF-8 but gives 3.
size_t Characters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) global::DecodeUtf8(s, i);
  return n;
}

// The text of a search value; empty when it is missing or null.
std::string Text(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? global::JsonToString(*v) : std::string();
}

// Each value is checked only when it is filled, and one bad length is enough to refuse. An inn of
// 11 characters fails even beside an ogrn of 13, while an object with none of the three passes.
bool LengthsFit(const boost::json::object& values) {
  const std::string inn = Text(values, "inn"), ogrn = Text(values, "ogrn"), ogrnip = Text(values, "ogrnip");
  if (!inn.empty() && Characters(inn) != 10 && Characters(inn) != 12) return false;
  if (!ogrn.empty() && Characters(ogrn) != 13) return false;
  if (!ogrnip.empty() && Characters(ogrnip) != 15) return false;
  return true;
}

}  // namespace

global::Expected<boost::json::object> getInnOrOgrnByKnt(dbpg::Conn& conn, const std::string& docId) {
  if (auto st = common::RunNamed(conn, kSearchSql, {{"id_obj", docId}}, dbpg::QueryType::Select); !st) return st.error();
  // An empty object is a normal result, not an error: the caller finds no "inn_or_ogrn" in it and
  // asks the user to fill the number in first.
  if (conn.Count == 0) return boost::json::object();
  auto v = global::ParseJson(conn.Vls(1, "pars"));
  if (!v || !v->is_object()) return boost::json::object();
  return std::move(v->as_object());
}

void saveKntParams(httpserver::Context& c, dbpg::Conn& conn, const std::string& userId, const std::string& docId,
                   const Object& object, bool hasWorkName) {
  SaveParams batch{docId, std::vector<ParamValue>{}, std::nullopt, userId, std::string(kNote)};
  for (const auto& [id, value] : object.parVals) {
    // The map key is compared here, while the id sent to the database is the value's own id_prmt.
    if (hasWorkName && id == kWorkNameParam) continue;
    batch.Params->push_back({value.id_prmt, value.val});
  }
  // This call also answers the request, so the caller has only to return.
  SaveParametersByStruct(c, conn, batch);
}

void returnChoiceDialogWithObjects(httpserver::Context& c, const std::vector<Object>& objects, bool hasWorkName) {
  response::Default(c, boost::json::value(ToJson(AnswerSaveParam{ChoiceDialog(objects, hasWorkName)})));
}

void FillKntByInnOrOgrn(httpserver::Context& c, dbpg::Conn& main, dbpg::Conn& second, const std::string& docId,
                        const std::string& userId) {
  auto values = getInnOrOgrnByKnt(main, docId);
  if (!values) {
    response::Error(c, kSearchFailed, {WithErrors({values.error()})});
    return;
  }
  // A number or null under this key counts as missing, since only a non-empty string can be
  // searched for.
  const auto* search = values->if_contains("inn_or_ogrn");
  if (!search || !search->is_string() || search->get_string().empty()) {
    response::Error(c, kNoSearchText);
    return;
  }
  // Checked before the lookup, so a number of the wrong length costs neither a cache query nor an
  // outbound request.
  if (!LengthsFit(*values)) {
    response::Error(c, kBadLength);
    return;
  }
  const auto* workName = values->if_contains("work_name");
  const bool hasWorkName = workName && workName->is_string() && !workName->get_string().empty();

  auto answer = execQueryVIR(second, std::string(search->get_string()));
  if (!answer) {
    response::Error(c, kLookupFailed, {WithErrors({answer.error()})});
    return;
  }
  std::vector<Object> objects;
  // An answer from another service is not converted. The empty service id of a database without
  // lookup settings takes the same way: objects stays empty and the user is told that nothing was
  // found.
  if (answer->serviceId == kDaDataServiceId) {
    auto converted = convert2KntParVals4DaData(answer->body);
    if (!converted) {
      response::Error(c, kConvertFailed, {WithErrors({converted.error()})});
      return;
    }
    objects = std::move(*converted);
  }
  if (objects.empty()) {
    response::Warning(c, kNotFound, boost::json::value(ToJson(AnswerSaveParam{})));
    return;
  }
  // One object needs no choice and is saved at once; with two or more nothing is written to the
  // document here.
  if (objects.size() == 1) {
    saveKntParams(c, main, userId, docId, objects.front(), hasWorkName);
    return;
  }
  returnChoiceDialogWithObjects(c, objects, hasWorkName);
}

}  // namespace tarvik::services::ext
