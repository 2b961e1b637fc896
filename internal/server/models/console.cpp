#include "internal/server/models/console.h"

#include "internal/server/models/json_read.h"
#include "pkg/global/json.h"

namespace tarvik::models {

global::Expected<Query> DecodeQuery(std::string_view body) {
  constexpr std::string_view kType = "Query";
  auto obj = BodyObject(body, kType);
  if (!obj) return obj.error();
  MemberReader read(*obj, kType);
  Query q;
  for (auto st : {read.Text("body", q.Body), read.Text("bodypart", q.BodyPart), read.Int("currentPage", q.CurrentPage),
                  read.Int("perPage", q.PerPage), read.Text("filter", q.Filter), read.Text("sortBy", q.SortBy),
                  read.Bool("sortDesc", q.SortDesc)}) {
    if (!st) return st.error();
  }
  return q;
}

global::Expected<PrepareParamsPayload> DecodePrepareParamsPayload(std::string_view body) {
  constexpr std::string_view kType = "PrepareParamsPayload";
  auto obj = BodyObject(body, kType);
  if (!obj) return obj.error();
  PrepareParamsPayload p;
  if (auto st = MemberReader(*obj, kType).Text("body", p.Body); !st) return st.error();
  return p;
}

std::string ToJsonText(const ExecQueryResult& r) {
  std::string out = "{\"columns\":[";
  for (size_t i = 0; i < r.Columns.size(); ++i) {
    const auto& c = r.Columns[i];
    if (i) out.push_back(',');
    out += "{\"Name\":";
    global::AppendJsonString(out, c.Name);
    out += ",\"TableOID\":" + std::to_string(c.TableOID);
    out += ",\"TableAttributeNumber\":" + std::to_string(c.TableAttributeNumber);
    out += ",\"DataTypeOID\":" + std::to_string(c.DataTypeOID);
    out += ",\"DataTypeSize\":" + std::to_string(c.DataTypeSize);
    out += ",\"TypeModifier\":" + std::to_string(c.TypeModifier);
    out += ",\"Format\":" + std::to_string(c.Format) + "}";
  }
  out += "],\"rows\":";
  if (r.Rows.empty()) {
    out += "null";
  } else {
    out.push_back('[');
    for (size_t i = 0; i < r.Rows.size(); ++i) {
      if (i) out.push_back(',');
      out += r.Rows[i];
    }
    out.push_back(']');
  }
  out += ",\"execTime\":" + std::to_string(r.ExecTime);
  out += ",\"totalRows\":" + std::to_string(r.TotalRows);
  if (r.CurrentPage != 0) out += ",\"currentPage\":" + std::to_string(r.CurrentPage);
  if (r.PerPage != 0) out += ",\"perPage\":" + std::to_string(r.PerPage);
  if (!r.Filter.empty()) {
    out += ",\"filter\":";
    global::AppendJsonString(out, r.Filter);
  }
  if (!r.SortBy.empty()) {
    out += ",\"sortBy\":";
    global::AppendJsonString(out, r.SortBy);
  }
  if (r.SortDesc) out += ",\"sortDesc\":true";
  out.push_back('}');
  return out;
}

}  // namespace tarvik::models
