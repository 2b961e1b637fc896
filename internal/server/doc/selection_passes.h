#pragma once
// The passes of a selection list, shared by its owners (documents, selection_lists.h; services,
// serv/selection_list.h): per pass the configuration, the source, the metadata of its title,
// the conditions and the order, the statement and its run; then the count and the page, the
// first-run flags, the rows and the create buttons. What differs between owners (where the
// configuration comes from, how the source is chosen and bound, what the held values are, how
// the cells and the buttons are made) is the owner's.
//
// The list connection runs the source, the statement and the create buttons; the metadata
// connection the metadata texts, the write-back and the manual-reload columns. Both belong to
// the caller.

#include <string>

#include "internal/server/common/config_param.h"
#include "internal/server/common/selection_list.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/selection_conditions.h"
#include "internal/server/doc/selection_steps.h"
#include "pkg/global/error.h"

namespace tarvik::doc {

// The chosen source: the list connection's buffer holds its text, bound. ended: the call ends
// with success and nothing more is written (a pick list's "=case" named no title).
struct ChosenSource {
  bool ended = false;
  std::string title;          // the title loaded last; empty for none
  std::string searchColumns;  // generated sources
  GeneratedColumns generated;
};

// The conditions and the order of one pass.
struct Wrapping {
  ListConditions where;
  std::string order;
};

class ListOwner {
public:
  virtual ~ListOwner() = default;
  // The configuration of a pass, into config (which the source step may change).
  virtual global::Status Configure(common::ConfigParam& config) = 0;
  virtual global::Expected<ChosenSource> ChooseSource(common::ConfigParam& config) = 0;
  // The exclusion, search, filters and order of a pass; sort is the list connection's marker.
  virtual Wrapping Wrap(const common::ConfigParam& config, const ChosenSource& source, const dbpg::QuerySort& sort,
                        bool discovery) = 0;
  // What the statement binds beside the conditions' values and "userId".
  virtual void BindStatement(dbpg::Conn&) {}
  // Fills the create buttons after the rows.
  virtual global::Status AddCreateButtons(const common::ConfigParam& config) = 0;

  bool typedFields = true;          // fields carry the client types of their columns
  bool writeBackEveryPass = true;   // else the column cache is written on the first pass only
};

// Runs the passes of owner's list; every row when all. A failure is returned and the list is
// then not to be answered.
global::Status RunListPasses(ListOwner& owner, dbpg::Conn& conn, dbpg::Conn& meta, common::SelectionList& list,
                             const std::string& userId, bool all);

}  // namespace tarvik::doc
