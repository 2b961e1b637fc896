/*
 * Decodes the two console request bodies and writes a run's answer as JSON text. Both decoders go
 * through ParseObject and the typed readers, and pass the first failure back to the caller. The
 * answer is appended straight to one string, so commas, brackets and escaping are handled by hand
 * here.
 */
#include "internal/server/models/console.h"

#include "internal/server/models/json_decode.h"
#include "pkg/global/json.h"

namespace tarvik::models {

global::Expected<Query> DecodeQuery(std::string_view body) {
  constexpr std::string_view kType = "Query";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  Query q;
  // The readers all run while this list is built, so a wrong "currentPage" does not stop "perPage"
  // from being read. The loop then returns the first failure in list order, and q is dropped.
  for (auto st : {ReadTexts(*o, kType, {{"body", &q.Body}, {"bodypart", &q.BodyPart}, {"filter", &q.Filter},
                                        {"sortBy", &q.SortBy}}),
                  ReadInt64(*o, kType, "currentPage", q.CurrentPage), ReadInt64(*o, kType, "perPage", q.PerPage),
                  ReadBool(*o, kType, "sortDesc", q.SortDesc)}) {
    if (!st) return st.error();
  }
  return q;
}

global::Expected<PrepareParamsPayload> DecodePrepareParamsPayload(std::string_view body) {
  constexpr std::string_view kType = "PrepareParamsPayload";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  PrepareParamsPayload p;
  if (auto st = ReadText(*o, kType, "body", p.Body); !st) return st.error();
  return p;
}

std::string ToJsonText(const ExecQueryResult& r) {
  std::string out = "{\"columns\":[";
  for (size_t i = 0; i < r.Columns.size(); ++i) {
    const auto& c = r.Columns[i];
    if (i) out.push_back(',');
    out += "{\"Name\":";
    // Text members must pass through AppendJsonString for quoting and escaping; the numbers need
    // neither.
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
      // A row is already JSON text, such as [1,"a"], and is pasted unescaped, so one malformed row
      // would spoil the whole answer.
      out += r.Rows[i];
    }
    out.push_back(']');
  }
  out += ",\"execTime\":" + std::to_string(r.ExecTime);
  out += ",\"totalRows\":" + std::to_string(r.TotalRows);
  // The members from here on bring their own leading comma, so leaving one out keeps the JSON
  // valid: page 0 with perPage 50 adds only ,"perPage":50.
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
