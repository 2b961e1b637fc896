/*
 * Combines several errors into one and finds a database error along the cause chain; Db does not
 * look into joined members.
 */
#include "pkg/global/error.h"

namespace tarvik::global {

Error Error::Join(std::vector<Error> members) {
  std::string text;
  for (const auto& m : members) {
    if (!text.empty()) text += '\n';
    text += m.Message();
  }
  Error e(std::move(text));
  e.members_ = std::move(members);
  return e;
}

const DbError* Error::Db() const {
  for (const Error* e = this; e; e = e->Cause()) {
    if (e->db_) return &*e->db_;
  }
  return nullptr;
}

}  // namespace tarvik::global
