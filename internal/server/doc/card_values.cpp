/*
 * Fills the nodes of a card with values and the settings that depend on document and user. Walk
 * loads the document's descriptor once, then insertValuesRecurse descends from each top-level
 * component and sends every visited node to TableNode or ParameterNode, together with a Node that
 * ties its id to the configuration and the maps of CardValues. The lookups share one connection
 * whose Count and rows belong to the latest statement, so a result must be read before the next
 * one runs.
 */
#include "internal/server/doc/card_values.h"

#include <optional>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/card_walk.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/predicates.h"
#include "pkg/global/convert.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;
using common::ObjectInfo;
using common::UIComponent;

const dbpg::SqlContext kEmptyContext{};
const ConfigParam kNoConfig{};
const std::string kNoText;

// The node's parameter and what the card knows of it.
struct Node {
  int64_t id = 0;
  const ConfigParam& config;
  const CardValues& values;
  const ObjectInfo& obj;

  const std::string& Text(const std::map<int64_t, std::string>& m) const {
    auto it = m.find(id);
    return it == m.end() ? kNoText : it->second;
  }
  // The rights context of the node's predicates.
  dbpg::SqlContext Rights() const {
    dbpg::SqlContext c;
    c.IdObj = values.DocId;
    c.IdPrmt = id;
    c.IdGrown = obj.id_grown;
    c.UserId = values.UserId;
    return c;
  }
  dbpg::ParamMap Own() const { return {{"id_obj", values.DocId}, {"userid", values.UserId}, {"id_prmt", id}}; }
};

Node NodeOf(const UIComponent& n, const CardValues& values, const ObjectInfo& obj) {
  const int64_t id = global::ToInt64(n.ID);
  auto it = values.Configs.find(id);
  return {id, it == values.Configs.end() ? kNoConfig : it->second, values, obj};
}

// Row 1, column 1 as text of a statement that succeeded with exactly one row.
std::optional<std::string> OneText(dbpg::Conn& conn, global::Status run) {
  // The statement has already run when its status is passed in, so Count is its row count. No row
  // and several rows are treated like a failure.
  if (!run || conn.Count != 1) return std::nullopt;
  return conn.Vls(1, 1);
}

// "get help prmt" for the tooltip, and the configured select of the value tooltip.
void Tooltips(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  if (auto t = walk::NamedOne(conn, "get help prmt", {{"id_obj", p.values.DocId}, {"id_prmt", p.id}}, true))
    n.Tooltip = std::move(*t);
  if (!p.config.Valuetooltip.empty()) {
    // The configured text is what follows the word select, and it may use the parameters id_obj,
    // userid and id_prmt that Own supplies.
    conn.Add("select " + p.config.Valuetooltip);
    for (auto& [name, value] : p.Own()) conn.SetParam(name, value);
    if (auto t = OneText(conn, conn.Exec(dbpg::QueryType::Select))) n.Valuetooltip = std::move(*t);
  }
}

// The presentation flags both branches copy from the configuration.
void CommonSettings(UIComponent& n, const Node& p) {
  const ConfigParam& c = p.config;
  // A confirmation already on the node survives an empty configuration, while the four flags
  // further down are overwritten in any case.
  if (!c.Confirm.empty()) n.Confirm = c.Confirm;
  walk::TakeElemsAndInfo(n, c);
  n.Dependent = c.Dependent;
  n.Collapsable = c.Collapsable;
  n.Expanded = c.Expanded;
  n.ManualReload = c.ManualReload;
}

void TableNode(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  const ConfigParam& c = p.config;
  Tooltips(n, conn, p);
  if (!c.ChangeName.empty())
    if (auto t = walk::NamedOne(conn, c.ChangeName, p.Own(), true)) n.Title = std::move(*t);
  if (!c.Format.empty() && n.Format.empty()) n.Format = c.Format;
  CommonSettings(n, p);
  n.Visible = c.Visible;
  // This has to come before the test for mode 3: a table with mode 3 and Bind -1 becomes -1 here,
  // and the class lookup is skipped.
  if (c.Bind == -1 || (p.obj.execution && c.ExecutionNoTableChange)) n.Mode = -1;
  if (n.Mode == 3) walk::DocumentsOfOneClass(n, conn, c, p.values.UserId);
}

void Loading(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  // Without a configured lock no query is needed. With one, a failing lookup leaves Loading as the
  // node had it.
  if (!p.config.OneClick.Lock) {
    n.Loading = false;
    return;
  }
  auto run = common::RunNamed(conn, "islock", {{"id_obj", p.values.DocId}, {"id_prmt", p.id}}, dbpg::QueryType::Select);
  if (run && conn.Count == 1) n.Loading = conn.Vlb(1, 1);
}

void Decorations(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  for (const auto& d : p.config.Decoration) {
    // The first decoration whose condition holds wins: with conditions false, true, true the
    // second class is taken and the third is not evaluated. A condition that fails to evaluate
    // counts as not met, and if none is met Class ends as null. Entries without a condition or
    // class are skipped and do not reset it.
    if (d.Condition.empty() || d.Class.empty()) continue;
    auto applies = GetDecoration(p.Rights(), d.Condition, conn);
    if (applies.value && !applies.error) {
      n.Class = boost::json::string(d.Class);
      return;
    }
    n.Class = nullptr;
  }
}

void ParameterNode(UIComponent& n, dbpg::Conn& conn, const Node& p) {
  const ConfigParam& c = p.config;
  Tooltips(n, conn, p);
  if (c.NotRemovable) {
    n.NotRemovable = true;
  } else if (!c.NotRemovableQuery.empty()) {
    auto run = common::RunNamed(conn, c.NotRemovableQuery, p.Own(), dbpg::QueryType::Select, &kEmptyContext);
    if (run && conn.Vlb(1, 1)) n.NotRemovable = true;
  }
  walk::TakeFormat(n, c);
  CommonSettings(n, p);
  n.Raw = c.Raw;
  if (!c.ConfirmBox.is_null()) n.Confirmable = true;
  // A button holds no value, but it still gets the tooltips, flags and decorations around this
  // step.
  if (n.Type != "button")
    walk::SetValue(n, conn, p.values.UserId,
                   {p.Text(p.values.Values), p.Text(p.values.ValueIds), p.Text(p.values.States)},
                   walk::ValueKinds::Document);
  n.Visible = c.Visible;
  Loading(n, conn, p);
  if (c.Notificators && !c.Notificators->empty()) {
    auto notice = GetNotificators(p.Rights(), conn);
    if (!notice.error && !notice.value.empty()) n.Notice = std::move(notice.value);
  }
  Decorations(n, conn, p);
  n.LockWhileSave = c.LockWhileSave;
  // Decoding information makes a parameter read-only even if its Readonly flag is not set. The
  // flag may also come from ApplyFaces, which sets it on the record for a "dynamic" face.
  n.Readonly = c.Bind == -1 || !c.InfoDecoding.empty() || c.Readonly;
  if (n.Type == "radio") walk::RadioOptions(n, conn, "queryselecttext", p.id, {{"id_obj", p.values.DocId}});
}

void Walk(common::UIDocument& card, dbpg::Conn& conn, const CardValues& values) {
  auto obj = GetParamOBJ(values.DocId, conn);
  // The predicates need the descriptor's id_grown, so without it no node is touched.
  if (obj.error) return;
  for (auto& row : card.Rows)
    for (auto& node : row.Components) insertValuesRecurse(node, conn, values, obj.value);
}

}  // namespace

void insertValuesRecurse(UIComponent& node, dbpg::Conn& conn, const CardValues& values, ObjectInfo obj) {
  // The lambda and its Node refer to obj and values, which is sound because Descend makes its
  // calls before it returns.
  walk::Descend(node, [&](UIComponent& n) {
    if (n.Type == "table" || n.Type == "tree")
      TableNode(n, conn, NodeOf(n, values, obj));
    else
      ParameterNode(n, conn, NodeOf(n, values, obj));
  });
}

void insertingValues(common::UIDocument& card, const CardValues& values) {
  auto conn = dbpg::NewConnection({}, values.DatabaseId);
  if (!conn) return;
  Walk(card, *conn, values);
}

void insertingValues(common::UIDocument& card, const CardValues& values, const dbpg::Conn& held) {
  auto conn = held.Nested();
  if (!conn) return;
  Walk(card, *conn, values);
}

}  // namespace tarvik::doc
