#pragma once
// Whether saving a value needs the user's confirmation first, and the question to ask. The
// parameter's "confirmBox" (of the column for a table cell) decides: a "query" text asks with
// its answer, an empty "condition" always asks "confirmText", a list of conditions asks when
// the database finds them met. Every failure means that nothing is asked.

#include <string>
#include <string_view>

#include "internal/server/common/conn_source.h"
#include "internal/server/common/save_param.h"

namespace tarvik::doc {

struct Confirmation {
  bool ask = false;
  std::string question;
};

// Where the confirmation is looked up: the parameters' table (the from item, named or aliased
// p), the text that decides a list of conditions, and the key under which the texts are given
// the owner (a document's "id_obj", a service's "id_serv").
struct ConfirmSource {
  std::string_view table;
  std::string_view conditionText;
  std::string_view ownerKey;
};
inline constexpr ConfirmSource kDocumentConfirm{"p", "doc GetConditionResult", "id_obj"};

// On one connection from db (a database id, or a Conn the caller holds). owner is the value
// given under the source's owner key.
Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p, const ConfirmSource& source,
                              std::string_view owner);
// A document's: p.IdObj from the table p.
Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p);

}  // namespace tarvik::doc
