#pragma once
// Steps every list handler shares: its connection, not cancelled with the request (a list once
// asked for is read to its end), and the plain answer (code 0) written straight from a record.

#include <optional>
#include <string>

#include "internal/server/dbpg/conn.h"
#include "internal/server/response/response.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"

namespace tarvik::list {

// Answers the failure itself (4001).
inline std::optional<dbpg::Conn> Connect(httpserver::Context& c) {
  auto conn = dbpg::New(c.Host());
  if (!conn) {
    response::SendErrConnect(c);
    return std::nullopt;
  }
  return std::move(*conn);
}

template <global::JsonRecordType T>
void AnswerRecord(httpserver::Context& c, const T& record) {
  std::string json;
  if (auto st = global::AppendRecord(json, record); !st) {
    response::Error(c, st.error().Message());
    return;
  }
  response::Default(c, std::nullopt, {response::WithRawResult(std::move(json))});
}

}  // namespace tarvik::list
