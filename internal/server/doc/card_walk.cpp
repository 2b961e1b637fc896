/*
 * Holds the steps a walk over card components is made of. Descend finds the nodes to fill, and the
 * other functions each fill one aspect of a node from its configuration or from named queries on
 * the caller's connection. Those queries overwrite the connection's previous result. A lookup that
 * finds nothing leaves the node alone, except in DocumentsOfOneClass, which then sets the mode to
 * -1.
 */
#include "internal/server/doc/card_walk.h"

#include "internal/server/common/named_query.h"
#include "internal/server/doc/descriptors.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc::walk {
namespace {

const dbpg::SqlContext kEmptyContext{};

bool IsDateType(std::string_view type) {
  return type == "date" || type == "datetime" || type == "time" || type == "month";
}

}  // namespace

// Layout nodes are not passed to visit themselves, so they get no values or flags. A container
// holds rows, and the rows are skipped too: two rows of three plain fields make six visits.
void Descend(common::UIComponent& node, const std::function<void(common::UIComponent&)>& visit) {
  if (node.Type == "panel" || node.Type == "tabs") {
    for (auto& child : node.Components) Descend(child, visit);
  } else if (node.Type == "container") {
    for (auto& row : node.Components)
      for (auto& child : row.Components) Descend(child, visit);
  } else {
    visit(node);
  }
}

std::optional<std::string> NamedOne(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params,
                                    bool emptyContext) {
  auto run = common::RunNamed(conn, title, params, dbpg::QueryType::Select, emptyContext ? &kEmptyContext : nullptr);
  // Several rows are refused like none, so an ambiguous result does not supply an arbitrary text.
  if (!run || conn.Count != 1) return std::nullopt;
  return conn.Vls(1, 1);
}

void TakeFormat(common::UIComponent& n, const common::ConfigParam& c) {
  // The configured format is a PostgreSQL pattern, as used with to_char, so date types need it
  // translated for the client. A format already on the node wins.
  if (!c.Format.empty() && n.Format.empty()) n.Format = IsDateType(n.Type) ? global::DateFormatPgToJs(c.Format) : c.Format;
}

void TakeElemsAndInfo(common::UIComponent& n, const common::ConfigParam& c) {
  if (!c.Elems.is_null() && n.Elems.is_null()) n.Elems = c.Elems;
  // The decoding information is withheld only when InfoDecodingAccessKDO is set and StateKDO.Edit
  // is not.
  if (c.StateKDO.Edit || !c.InfoDecodingAccessKDO) n.InfoDecoding = c.InfoDecoding;
}

void SetValue(common::UIComponent& n, dbpg::Conn& conn, std::string_view userId, const NodeTexts& t,
              ValueKinds kinds) {
  const bool document = kinds == ValueKinds::Document;
  if (n.Type == "file" || n.Type == "link" || (document && n.Type == "photo")) {
    // An empty text means no link or file, shown as null. A text without an id is shown as it is,
    // with no access check and no strike-through.
    if (t.value.empty()) {
      n.Value = nullptr;
      return;
    }
    n.Value = boost::json::string(t.value);
    if (t.valueId.empty()) return;
    n.Access = IsAccessClass(userId, t.valueId, conn).value;
    if (t.act == "2") n.Style["textDecoration"] = "line-through";
    n.IdValue = t.valueId;
  } else if (document && n.Type == "objects") {
    // Expects the JSON array that the card's array member builds; text that does not parse leaves
    // Value unchanged.
    auto decoded = global::ParseJson(t.value);
    if (decoded) n.Value = std::move(*decoded);
  } else if (n.Type == "bool") {
    n.Value = global::ToBool(t.value);
  } else {
    n.Value = boost::json::string(t.value);
  }
}

void RadioOptions(common::UIComponent& n, dbpg::Conn& conn, std::string_view titleText, int64_t prmtId,
                  const dbpg::ParamMap& listParams) {
  if (!common::RunNamed(conn, titleText, {{"id_prmt", prmtId}}, dbpg::QueryType::Select) || conn.Count == 0) return;
  // The first query gives the title of the second. It is copied because the next run replaces the
  // result it came from.
  const std::string title = conn.Vls(1, 1);
  if (!common::RunNamed(conn, title, listParams, dbpg::QueryType::Select) || conn.Count == 0) return;
  // The old options are cleared only once the new list has rows, so a failing or empty list keeps
  // them.
  n.Options.clear();
  for (int i = 1; i <= conn.Count; ++i) n.Options.push_back({conn.Vls(i, "text"), conn.Vls(i, "value")});
}

void DocumentsOfOneClass(common::UIComponent& n, dbpg::Conn& conn, const common::ConfigParam& c,
                         std::string_view userId) {
  if (c.IdClsRoot.empty()) {
    n.Mode = -1;
    return;
  }
  const int64_t cls = c.IdClsRoot.front();
  auto org = common::RunNamed(conn, "getlistdoc one class", {{"userid", std::string(userId)}, {"id_cls", cls}},
                              dbpg::QueryType::Select, &kEmptyContext);
  // The query answers -1 when there is no organisation to use. Otherwise the first row's value
  // goes to Org and the mode stays as it was.
  if (org && conn.Count > 0 && conn.Vls(1, 1) != "-1") {
    n.Org = conn.Vls(1, 1);
    n.IdCls = cls;
  } else {
    n.Mode = -1;
  }
}

}  // namespace tarvik::doc::walk
