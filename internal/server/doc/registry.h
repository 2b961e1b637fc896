#pragma once
// The registry of a class: the paged list of its documents that POST /documents/get-documents
// answers, and getRegistry, which loads the class, the access organisations, the buttons and the
// column definitions, has the statement built (registry_query.h), runs it and turns its rows
// into columns and cells. The registry export runs the same getRegistry with all rows, handing
// them to a sink of its own instead of keeping them.
//
// Connections: one call holds two connections of the database, taken as one lease: the registry
// statement and the total run on the first, everything else on the second (class, buttons,
// definitions, lateral texts, file names); descriptor lookups, text loads and the journal run
// nested on them. The lease follows the request's cancellation: a gone client stops the work.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/server/common/hard_filter.h"
#include "internal/server/common/program.h"
#include "internal/server/common/table.h"
#include "pkg/global/error.h"
#include "pkg/global/json_record.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::doc {

// The page state the client posts and the page the server answers, in this field order.
struct Registry {
  std::string Caption;                                  // "caption": the class name
  std::vector<common::TableField> Fields;               // "fields": the visible columns
  common::TableRows Rows;                               // "items": the rows of the page
  int64_t TotalRows = 0;                                // "totalRows"
  int64_t CurrentPage = 0;                              // "currentPage", from 1
  int64_t PerPage = 0;                                  // "perPage"
  std::string SortBy;                                   // "sortBy": "c" and the column number
  bool SortDesc = false;                                // "sortDesc"
  std::string Filter;                                   // "filter": search text over every column
  std::optional<common::TextMap> CustomFilter;          // "customFilter": column label to filter text
  std::optional<common::HardFilter> HardFilter;         // "hardFilter": null when none came
  common::ExtendedFilter ExtendedFilter;                // "extendedFilter", left out when empty
  std::string Org;                                      // "org": organisation preset for creating
  bool AllowCreate = false;                             // "allowCreate"
  bool AllowExport = false;                             // "allowExport"
  bool FirstRun = false;                                // "firstRun"
  std::string PresetId;                                 // "presetId"

  static const global::JsonRecord<Registry>& JsonFields();
};

// Reads the posted page state strictly (a value of the wrong kind is an error); posted "items"
// are not read.
global::Expected<Registry> DecodeRegistry(std::string_view body);

// Where getRegistry puts what it converts. Fields comes once, before the first row (the labels
// of summed columns carry the sum that row 1 holds); then every converted row in order. A
// failing call ends getRegistry with that error.
class RegistryRowSink {
public:
  virtual ~RegistryRowSink() = default;
  virtual global::Status Fields(const std::vector<common::TableField>& fields) = 0;
  virtual global::Status Row(const common::TableRow& row) = 0;
};

// Fills registry for the user and the class. all: every matching row (no limit, no page, no
// count statement), else the page the record asks for. Without a sink the fields and rows go
// into the record; with one the rows go only to the sink (the fields to both). stop cancels the
// wait for the lease and every statement.
global::Status getRegistry(const std::string& userId, int64_t classId, Registry& registry, bool all,
                           std::stop_token stop, const std::string& databaseId, RegistryRowSink* sink = nullptr);

// POST /documents/get-documents?idCls=N (API v2 and v3).
httpserver::Handler GetDocuments(common::IProgram& program);

// The answer of the export: the linked_files row of the stored workbook.
struct RegistryExportResult {
  std::string Id;        // "id"
  std::string FileName;  // "fileName": always "Table.xlsx"
  int64_t Size = 0;      // "size": the stored file's size in bytes

  static const global::JsonRecord<RegistryExportResult>& JsonFields();
};

// POST /documents/export?idCls=N (API v2 and v3): the registry as a stored workbook.
httpserver::Handler RegistryExport(common::IProgram& program);

}  // namespace tarvik::doc
