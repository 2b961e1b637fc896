#pragma once
// Records of a state change: the request body, and the confirmation dialogue answered before an
// annulment.

#include <string>

#include "pkg/global/json_record.h"

namespace tarvik::models {

// POST /documents/:idDoc/set-state.
struct SetStatePayload {
  std::string Id;         // "id": the target state
  std::string Reason;     // "reason": the user's reason, may be empty
  bool Accepted = false;  // "accepted": the user has confirmed the annulment dialogue

  static const global::JsonRecord<SetStatePayload>& JsonFields();
};

// The dialogue itself; every text always written.
struct DlgSostav {
  std::string Type;         // "type"
  std::string Title;        // "title"
  std::string Text;         // "text"
  std::string OkLabel;      // "ok_label"
  std::string CancelLabel;  // "cancel_label"

  static const global::JsonRecord<DlgSostav>& JsonFields();
};

// {"dlg": {...}}: the web client shows it and repeats the request with "accepted" true.
struct Dlg {
  DlgSostav Dialog;  // "dlg"

  static const global::JsonRecord<Dlg>& JsonFields();
};

}  // namespace tarvik::models
