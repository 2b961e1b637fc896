#pragma once
// Whether saving a value needs the user's confirmation first, and the question to ask. The
// parameter's "confirmBox" (of the column for a table cell) decides: a "query" text asks with
// its answer, an empty "condition" always asks "confirmText", a list of conditions asks when
// the database finds them met. Every failure means that nothing is asked.

#include <string>

#include "internal/server/common/conn_source.h"
#include "internal/server/common/save_param.h"

namespace tarvik::doc {

struct Confirmation {
  bool ask = false;
  std::string question;
};

// On one connection from db (a database id, or a Conn the caller holds).
Confirmation SaveParamConfirm(const common::ConnSource& db, const common::SaveParam& p);

}  // namespace tarvik::doc
