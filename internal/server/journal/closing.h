#pragma once
// The way out of a journalled handler, whichever way it ends: an open transaction is rolled
// back, the activity entry is written on the handler's connection, the connection is released.

#include "internal/server/dbpg/conn.h"
#include "internal/server/journal/journal.h"

namespace tarvik::journal {

class Closing {
public:
  // The handler keeps filling entry while it works; it is read when the scope ends.
  Closing(dbpg::Conn& conn, const ActivityEntry& entry) : conn_(conn), entry_(entry) {}
  ~Closing() {
    if (conn_.InTransaction()) (void)conn_.RollbackTrans();
    Log(conn_, entry_);
    conn_.Close();
  }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

private:
  dbpg::Conn& conn_;
  const ActivityEntry& entry_;
};

}  // namespace tarvik::journal
