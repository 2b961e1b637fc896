#pragma once
// Records of the administration console's SQL runs: the request of a run, its result page and
// the body of the parameter preparation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// The body of a run ("Query"); a member of another kind, or a page number that is no integer
// within 64 bits, fails.
struct Query {
  std::string Body;      // "body": the whole text with its "@set" lines
  std::string BodyPart;  // "bodypart": run instead of the whole text when not empty
  int64_t CurrentPage = 0;
  int64_t PerPage = 0;  // 0: every row
  std::string Filter;
  std::string SortBy;
  bool SortDesc = false;
};
global::Expected<Query> DecodeQuery(std::string_view body);

struct PrepareParamsPayload {
  std::string Body;  // "body"
};
global::Expected<PrepareParamsPayload> DecodePrepareParamsPayload(std::string_view body);

// One column as the row description gives it.
struct QueryColumn {
  std::string Name;
  uint32_t TableOID = 0;
  int TableAttributeNumber = 0;
  uint32_t DataTypeOID = 0;
  int DataTypeSize = 0;
  int TypeModifier = 0;
  int Format = 0;
};

// The answer of a run. Rows are given as the JSON text of each row's array; no rows are written
// as null. The page members are left out when zero or empty.
struct ExecQueryResult {
  std::vector<QueryColumn> Columns;
  std::vector<std::string> Rows;
  int64_t ExecTime = 0;  // nanoseconds
  int64_t TotalRows = 0;
  int64_t CurrentPage = 0;
  int64_t PerPage = 0;
  std::string Filter;
  std::string SortBy;
  bool SortDesc = false;
};
// The JSON text, written without building a tree.
std::string ToJsonText(const ExecQueryResult& r);

}  // namespace tarvik::models
