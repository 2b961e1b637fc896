#pragma once
// The answers of the start lists (UITable of UIItem entries) and of the organisation lists (List
// of Item entries), and the body of the kiosk's organisation list, with their JSON forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/models/validator.h"
#include "pkg/global/json_record.h"

namespace tarvik::list {

struct UIField {
  std::string Key;    // "key"
  std::string Label;  // "label"
  static const global::JsonRecord<UIField>& JsonFields();
};

// One start-list entry. "org" is empty while the organisation is still to be chosen.
struct UIItem {
  std::string Id;             // "id"
  std::string Title;          // "title"
  std::string Org;            // "org", always written
  bool Create = false;        // "create", left out when false
  std::string OnlyOneObject;  // "onlyOneObject": the one document to open instead of creating
  std::string Category;       // "category"
  static const global::JsonRecord<UIItem>& JsonFields();
};

// A page of a start list. Fields, SortBy and SortDesc are never filled by these lists.
struct UITable {
  std::vector<UIField> Fields;  // "fields", left out when empty
  std::vector<UIItem> Items;    // "items", always written ([] when empty)
  int64_t TotalRows = 0;        // "totalRows", always written
  int64_t CurrentPage = 0;      // "currentPage", left out when 0
  int64_t PerPage = 0;          // "perPage", left out when 0
  std::string SortBy;           // "sortBy"
  bool SortDesc = false;        // "sortDesc"
  std::string Filter;           // "filter": as the client sent it
  static const global::JsonRecord<UITable>& JsonFields();
};

// One organisation: "org" always empty and "create" always false here, both always written.
struct Item {
  std::string Id;             // "id"
  std::string Title;          // "title"
  std::string Org;            // "org"
  bool Create = false;        // "create"
  std::string OnlyOneObject;  // "onlyOneObject", left out when empty (never filled)
  std::string Category;       // "category", left out when empty (never filled)
  static const global::JsonRecord<Item>& JsonFields();
};

struct List {
  std::vector<Item> Items;  // "items", always written
  static const global::JsonRecord<List>& JsonFields();
};

// POST "/list/get-list-org-kiosk".
struct GetOrgsKioskRequest {
  std::string AgentId;   // "agentId": the kiosk agent's key
  std::string CardCode;  // "cardCode": the code read from the card
  static constexpr std::string_view kTypeName = "GetOrgsKioskRequest";
  static std::vector<models::Field<GetOrgsKioskRequest>> Fields() {
    return {{"AgentId", "agentId", "", "", &GetOrgsKioskRequest::AgentId},
            {"CardCode", "cardCode", "", "", &GetOrgsKioskRequest::CardCode}};
  }
};

}  // namespace tarvik::list
