#pragma once
// Answering a typed record (pkg/global/json_record.h) as the plain answer's result (code 0),
// written in its field order without building a JSON tree.

#include "internal/server/response/response.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/context.h"

namespace tarvik::api::request {

template <global::JsonRecordType T>
void AnswerRecord(httpserver::Context& c, const T& record) {
  auto json = global::RecordToJson(record);
  if (!json) {
    response::Error(c, json.error().Message());
    return;
  }
  response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
}

}  // namespace tarvik::api::request
