/*
 * Fills the nodes of a card in place with what the form knows of their parameters. Both
 * insertingValues overloads obtain one connection and end in insertValuesRecurse, which joins each
 * visited node's configuration and texts into a Node and hands it to TableNode or ParameterNode by
 * the component's type. The form's values are only read, and that one connection serves all
 * lookups of the walk in turn.
 */
#include "internal/server/serv/form_values.h"

#include "internal/server/common/named_query.h"
#include "internal/server/doc/card_walk.h"
#include "internal/server/doc/predicates.h"
#include "pkg/global/convert.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;
using common::UIComponent;

// NodeOf and Text hand out references, so the fallbacks for a missing id must outlive those calls.
const ConfigParam kNoConfig{};
const std::string kNoText;

// The node's parameter and what the form knows of it.
struct Node {
  int64_t id = 0;
  // Both members are references, so a Node must not outlive the ServiceFormValues it was made
  // from.
  const ConfigParam& config;
  const ServiceFormValues& values;

  const std::string& Text(const std::map<int64_t, std::string>& m) const {
    auto it = m.find(id);
    return it == m.end() ? kNoText : it->second;
  }
  dbpg::ParamMap Ids() const { return {{"id_serv", values.ServId}, {"id_prmt", id}}; }
};

Node NodeOf(const UIComponent& n, const ServiceFormValues& values) {
  const int64_t id = global::ToInt64(n.ID);
  auto it = values.Configs.find(id);
  return {id, it == values.Configs.end() ? kNoConfig : it->second, values};
}

void Help(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  if (auto t = doc::walk::NamedOne(conn, "get help prmt service", p.Ids(), true)) n.Tooltip = std::move(*t);
}

void TableNode(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  const ConfigParam& c = p.config;
  Help(n, conn, p);
  n.Collapsable = c.Collapsable;
  n.Expanded = c.Expanded;
  n.ManualReload = c.ManualReload;
  n.Visible = c.Visible;
  // Set before the mode is tested: a table with Bind -1 no longer has mode 3 and loads no
  // documents.
  if (c.Bind == -1) n.Mode = -1;
  if (n.Mode == 3) doc::walk::DocumentsOfOneClass(n, conn, c, p.values.UserId);
}

// The view right of the parameter in this service; an error reads as no right.
bool MayView(dbpg::Conn& conn, const Node& p) {
  dbpg::SqlContext ctx;
  ctx.IdPrmt = p.id;
  ctx.IdGrown = p.values.IdOrg;
  ctx.UserId = p.values.UserId;
  ctx.IdPrmtServ = p.values.ServId;
  auto view = doc::GetView(ctx, conn);
  return !view.error && view.value;
}

void ParameterNode(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  const ConfigParam& c = p.config;
  Help(n, conn, p);
  doc::walk::TakeFormat(n, c);
  doc::walk::TakeElemsAndInfo(n, c);
  if (n.Type != "button")
    doc::walk::SetValue(n, conn, p.values.UserId,
                        {p.Text(p.values.Values), p.Text(p.values.ValueIds), p.Text(p.values.Acts)},
                        doc::walk::ValueKinds::Service);
  n.Visible = c.Visible;
  n.Loading = false;
  if (c.OneClick.Lock) {
    // Locked only if the query ran and gave exactly one row with true in it; a failed query leaves
    // the node unlocked. The result is read at once, before another lookup uses conn.
    auto run = common::RunNamed(conn, "islock_service", p.Ids(), dbpg::QueryType::Select);
    n.Loading = run && conn.Count == 1 && conn.Vlb(1, 1);
  }
  // Comes after c.Visible because the right replaces it: a node configured as hidden shows if the
  // user may view it, and a failed check hides a visible one.
  if (c.View) n.Visible = MayView(conn, p);
  n.LockWhileSave = c.LockWhileSave;
  n.Autonomous = c.Autonomous;
  n.Readonly = c.Bind == -1 || c.Readonly;
  if (n.Type == "radio")
    doc::walk::RadioOptions(n, conn, "queryselecttext_pserv", p.id,
                            {{"id_serv", p.values.ServId}, {"userid", p.values.UserId}, {"id_grown", p.values.IdOrg}});
}

void Walk(common::UIDocument& card, dbpg::Conn& conn, const ServiceFormValues& values) {
  for (auto& row : card.Rows)
    for (auto& node : row.Components) insertValuesRecurse(node, conn, values);
}

}  // namespace

void insertValuesRecurse(UIComponent& node, dbpg::Conn& conn, const ServiceFormValues& values) {
  doc::walk::Descend(node, [&](UIComponent& n) {
    if (n.Type == "table" || n.Type == "tree")
      TableNode(n, conn, NodeOf(n, values));
    else
      ParameterNode(n, conn, NodeOf(n, values));
  });
}

void insertingValues(common::UIDocument& card, const ServiceFormValues& values) {
  auto conn = dbpg::NewConnection({}, values.DatabaseId);
  if (!conn) return;
  Walk(card, *conn, values);
}

void insertingValues(common::UIDocument& card, const ServiceFormValues& values, const dbpg::Conn& held) {
  auto conn = held.Nested();
  if (!conn) return;
  Walk(card, *conn, values);
}

}  // namespace tarvik::serv
