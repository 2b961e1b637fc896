/*
 * Takes apart an agent's JSON message and hands the pieces to a database function in one
 * statement. ParamText reads the texts under params and reports what is wrong with them, while
 * MemberText reads optional top-level members and yields empty text instead of an error.
 */
#include "internal/server/ext1c/save_answer.h"

#include <boost/json/value.hpp>

#include "internal/server/dbpg/conn.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::ext1c {
namespace {

namespace json = boost::json;

// O'Neil becomes O''Neil.
std::string DoubleApostrophes(std::string_view s) { return global::ReplaceAll(s, "'", "''"); }

// The text at params -> key: an error unless it is there and a JSON string.
global::Expected<std::string> ParamText(const json::value& msg, std::string_view key) {
  const json::value* params = msg.is_object() ? msg.get_object().if_contains("params") : nullptr;
  const json::value* v = params && params->is_object() ? params->get_object().if_contains(key) : nullptr;
  if (!v) return global::Error("params." + std::string(key) + " is missing");
  if (!v->is_string()) return global::Error("params." + std::string(key) + " is not a string");
  return std::string(v->get_string());
}

// A top-level member as JSON text; empty when absent or null.
std::string MemberText(const json::value& msg, std::string_view key) {
  const json::value* v = msg.is_object() ? msg.get_object().if_contains(key) : nullptr;
  if (!v || v->is_null()) return {};
  auto text = global::ToJson(*v);
  return text ? *text : std::string();
}

}  // namespace

global::Status SaveAnswerFromAgent1C(const std::string& databaseId, std::string_view raw) {
  auto msg = global::ParseJson(raw);
  if (!msg) return msg.error();
  auto idSeq = ParamText(*msg, "id_seq");
  if (!idSeq) return idSeq.error();
  // Not checked like id_seq: when the reference key is missing or no string, empty text is bound
  // in its place.
  auto refKey = ParamText(*msg, "Ref_Key");
  auto conn = dbpg::NewConnection({}, databaseId);
  if (!conn) return conn.error();
  // Tested after connecting, so a failed connection is reported even for an empty id_seq.
  if (idSeq->empty()) return {};
  // Empty text is no valid JSON and would fail the cast; nullif makes it SQL null first, which is
  // how an absent member arrives.
  conn->Add("select pext.save_answer_vns(:IdSeq, :refKey, cast( nullif(:jAfter, '') as json), "
            "cast( nullif(:jBefore, '') as json), cast( nullif(:JAnswer, '') as jsonb))");
  conn->SetParam("IdSeq", *idSeq);
  conn->SetParam("refKey", refKey ? *refKey : std::string());
  conn->SetParam("jAfter", DoubleApostrophes(MemberText(*msg, "dataMain")));
  conn->SetParam("jBefore", DoubleApostrophes(MemberText(*msg, "dataUpdate")));
  // The message as it was received, not written anew from the parsed value.
  conn->SetParam("JAnswer", DoubleApostrophes(raw));
  return conn->Exec(dbpg::QueryType::Select);
}

}  // namespace tarvik::ext1c
