#pragma once
// The card's header value query: one select per header parameter (a member), by the table the
// value is stored in, united into one query that yields the columns id_prmt, vl (the value as
// text), vl_id (the linked object or file) and act (the linked object's act).
//
// Only the values of a request are bound: :id_obj (the document id as written), :userid and
// :userId (the user) and :id_grown (the document's organisation). The tables, columns, face
// values, dynamic values, formats, selection bodies and separators are the database's own
// configuration and are written into the text as stored (formats and separators as quoted
// literals); parameter and class ids are numbers the program holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/config_param.h"

namespace tarvik::dbpg {
class Conn;
}

namespace tarvik::doc {

// One row of "getheaderparametersclass", read by column position.
struct HeaderRow {
  std::string Table;   // 1: the storage table of the value
  std::string Column;  // 2: its column (for "object", of the document's own row)
  int64_t Id = 0;      // 3: the parameter
  int64_t Type = 0;    // 4: its type code
  bool Visible = false;  // 6
  int64_t Bind = 0;      // 7: 0 when no integer
  std::string Config;    // 8: configuration JSON, may be empty

  static HeaderRow Read(const dbpg::Conn& conn, int row);
};

// The title of the selection text whose body a member needs (an "op_num" link), if any.
std::optional<std::string> SelectionTitle(const HeaderRow& row, const common::ConfigParam& record);

// The member of one parameter, or nothing for a table that has none. Faces may set the record's
// typeDynamic and make it read-only. clsId: the document's class; selectionBody: the body of
// SelectionTitle's text when there is one.
std::optional<std::string> HeaderMember(const HeaderRow& row, common::ConfigParam& record, int64_t clsId,
                                        std::string_view selectionBody = {});

// The member with id 0 of a class that is not system-wide: the code of the document's
// organisation.
std::string OwnerMember();

// The members joined into the value query, each in parentheses, separator between two; empty
// for no member (no query to run).
std::string ValueQuery(const std::vector<std::string>& members, std::string_view separator = "\nunion all\n");

// A face's value expression, or dflt when it has none.
std::string FaceValue(const common::ParamFace& f, std::string_view dflt);

// Each face in turn sets the record's client type ("dynamic": a link or a text, and read-only);
// the member is made of the last face (which the record must have), whose row would win over
// the others'.
const common::ParamFace& ApplyFaces(common::ConfigParam& record);

// text with each whole "o.id_obj" written as the bound document id cast to uuid.
std::string BindDocumentInFace(std::string_view text);

}  // namespace tarvik::doc
