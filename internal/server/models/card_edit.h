#pragma once
// Records of the requests a document card makes while the user edits it: the body of a
// mentions request and one tab above a selection dialogue.

#include <string>

#include "pkg/global/json_record.h"

namespace tarvik::models {

// POST /documents/:idDoc/params/:idPrmt/get-mentions.
struct GetMentionsPayload {
  std::string IdCol;   // "idCol": the table column whose configuration applies; empty or a number
  std::string Search;  // "search": what the user typed after the mention mark
  std::string Text;    // "text": the parameter's whole text

  static const global::JsonRecord<GetMentionsPayload>& JsonFields();
};

// One tab of a selection dialogue, as the database lists them.
struct TabItem {
  std::string Id;     // "id"
  std::string Title;  // "title"

  static const global::JsonRecord<TabItem>& JsonFields();
};

}  // namespace tarvik::models
