#pragma once
// The service form's value query: one select per parameter of the opened tab (a member), by the
// table its values are stored in, united into one query that yields the columns id_prmt (the
// parameter), vl (the value as text), vl_id (the linked object or stored file) and act (the
// linked object's act). Values are kept per service and user: every member reads the rows of
// the service (written as a quoted literal of its number) and of the bound :userid.
//
// Only the values of a request are bound: :userid, :id_serv (the service, an integer) and
// :id_grown (the organisation) serve the configured expressions. Tables, columns, faces and
// dynamic values are the database's own configuration and stand as stored; formats are quoted
// literals, the link's name column a quoted identifier; ids are numbers the program holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"
#include "internal/server/doc/card_query.h"

namespace tarvik::serv {

// Parameter rows of "getheaderparametersservice" read as the card's header rows are: 1 the
// storage table, 2 its value column, 3 the parameter, 4 its type code, 6 visible, 7 bind, 8 the
// configuration.
using doc::HeaderRow;

// The separator between the members of the value query.
inline constexpr std::string_view kMemberSeparator = "\n UNION ALL \n";

// Whether the member of row needs the body of the configuration's selection text (a number
// link: its label comes from that text's rows).
bool NeedsSelectionBody(const HeaderRow& row, const common::ConfigParam& record);

// The member of one parameter of service servId, or nothing for a table that has none (table
// parameters, "parameter", "kdo", "main", "procedure", unknown tables) or a configured name that
// cannot be written. Faces of links set the record's typeDynamic and read-only; a JSON value's
// face gives its read-only. selectionBody: the body NeedsSelectionBody asked for.
std::optional<std::string> ServiceMember(const HeaderRow& row, common::ConfigParam& record, int64_t servId,
                                         std::string_view selectionBody = {});

// The members joined into the value query; empty for no member (no query to run).
std::string ServiceValueQuery(const std::vector<std::string>& members);

// text with every ":id_serv" written as the service id's quoted literal.
std::string BindServiceInFace(std::string_view text, int64_t servId);

}  // namespace tarvik::serv
