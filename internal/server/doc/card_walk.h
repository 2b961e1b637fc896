#pragma once
// The pieces of the card walk that documents and service forms share: the descent through the
// card's panels, tabs and containers, the value of a node by its type, the configured format,
// elements and info decoding, a radio group's options, and the table settings with the
// organisation of a table of documents of one class. Each failing lookup leaves its fields as
// they were.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/common/card.h"
#include "internal/server/common/config_param.h"
#include "internal/server/dbpg/conn.h"

namespace tarvik::doc::walk {

// Visits every node of node's tree that is no "panel", "tabs" or "container": "panel" and
// "tabs" descend into their children, "container" into the children of its children.
void Descend(common::UIComponent& node, const std::function<void(common::UIComponent&)>& visit);

// Row 1, column 1 of the named text as text, when it ran and yielded exactly one row; emptyContext
// loads it with an empty query context.
std::optional<std::string> NamedOne(dbpg::Conn& conn, std::string_view title, const dbpg::ParamMap& params,
                                    bool emptyContext);

// The configuration's format where the node has none, in the client's date layout for the date
// and time types.
void TakeFormat(common::UIComponent& n, const common::ConfigParam& c);
// The configuration's elements where the node has none, and its info decoding when the
// parameter may be edited or its access does not decide it.
void TakeElemsAndInfo(common::UIComponent& n, const common::ConfigParam& c);

// What the stored value of a node is.
struct NodeTexts {
  const std::string& value;    // "vl"
  const std::string& valueId;  // "vl_id"
  const std::string& act;      // "act": "2" strikes the linked object through
};
// The kinds of value a document's card knows beyond the service forms': "photo" as a link,
// "objects" as JSON.
enum class ValueKinds { Service, Document };
// The node's value by its type (a "button" has none): a link or file its text, and with a
// linked id that id, the user's access to it and the strike-through; "bool" the text read as a
// flag; anything else the text.
void SetValue(common::UIComponent& n, dbpg::Conn& conn, std::string_view userId, const NodeTexts& t,
              ValueKinds kinds);

// A radio group's options: the title in row 1, column 1 of titleText (given :id_prmt), that text
// run with listParams; every row one option {"text", "value"}. Options stay as they came when
// either fails or yields no row.
void RadioOptions(common::UIComponent& n, dbpg::Conn& conn, std::string_view titleText, int64_t prmtId,
                  const dbpg::ParamMap& listParams);

// A table of documents of one class (mode 3): the organisation and class of "getlistdoc one
// class" for the first root class; without a root class, or without an organisation, mode -1.
void DocumentsOfOneClass(common::UIComponent& n, dbpg::Conn& conn, const common::ConfigParam& c,
                         std::string_view userId);

}  // namespace tarvik::doc::walk
