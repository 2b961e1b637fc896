/*
 * Binds JSON keys to C++ members for three record types, with one table of key and member-pointer
 * pairs per type. Each table is a function-local static, built on the first call of its JsonFields
 * and then handed out by reference, so callers share one object and no order of calls is needed.
 * TypeASP holds a TypeColor and an optional SavePlace, so the two smaller tables describe objects
 * nested in the largest one.
 */
#include "internal/server/common/type_asp.h"

namespace tarvik::common {

using global::JsonRecord;
using global::Write;

const JsonRecord<TypeColor>& TypeColor::JsonFields() {
  // C++ runs this initializer once, even when several threads make the first call together; later
  // calls skip it.
  static const JsonRecord<TypeColor> r("TypeColor", {{"color", &TypeColor::Color}, {"where", &TypeColor::Where}});
  return r;
}

const JsonRecord<SavePlace>& SavePlace::JsonFields() {
  // A key need not follow its member's spelling: IdPrmt pairs with "id_prmt".
  static const JsonRecord<SavePlace> r("SavePlace", {
                                                        {"id", &SavePlace::Id},
                                                        {"table", &SavePlace::Table},
                                                        {"column", &SavePlace::Column},
                                                        {"id_prmt", &SavePlace::IdPrmt},
                                                    });
  return r;
}

const JsonRecord<TypeASP>& TypeASP::JsonFields() {
  // Marks the fields whose key is left out of the written JSON at the empty value: MaxRows 0 gives
  // no "maxrows". An entry without the mark, such as savePlace, can appear as null, so adding or
  // dropping the mark changes which keys a reader finds.
  constexpr auto o = Write::OmitEmpty;
  // Key spelling is not uniform ("idDynamic", "tbl_prmt", "sumcolumnExpression"), so a key must be
  // kept as it stands and not derived from the member's name.
  static const JsonRecord<TypeASP> r("TypeASP", {
                                                    {"id", &TypeASP::Id},
                                                    {"idDynamic", &TypeASP::IdDynamic},
                                                    {"name", &TypeASP::Name},
                                                    {"tbl_prmt", &TypeASP::TblPrmt},
                                                    {"attr_prmt", &TypeASP::AttrPrmt},
                                                    {"id_prmt", &TypeASP::IdPrmt},
                                                    {"visible", &TypeASP::Visible},
                                                    {"ref", &TypeASP::Ref},
                                                    {"jsonb", &TypeASP::Jsonb, o},
                                                    {"type", &TypeASP::Type},
                                                    {"edit", &TypeASP::Edit},
                                                    {"color", &TypeASP::Color},
                                                    {"queryselect", &TypeASP::QuerySelect},
                                                    {"caption", &TypeASP::Caption},
                                                    {"format", &TypeASP::Format},
                                                    {"ord", &TypeASP::Ord},
                                                    {"dostup", &TypeASP::Dostup},
                                                    {"savePlace", &TypeASP::SavePlace},
                                                    {"sortable", &TypeASP::Sortable},
                                                    {"massChange", &TypeASP::MassChange},
                                                    {"maxrows", &TypeASP::MaxRows, o},
                                                    {"rows", &TypeASP::Rows, o},
                                                    {"contextmenu", &TypeASP::ContextMenu, o},
                                                    {"sumcolumn", &TypeASP::SumColumn, o},
                                                    {"sumcolumnExpression", &TypeASP::SumColumnExpression, o},
                                                    {"sumcolumnround", &TypeASP::SumColumnRound, o},
                                                    {"sumcolumnlevel", &TypeASP::SumColumnLevel, o},
                                                    {"filter", &TypeASP::Filter, o},
                                                    {"filterlevel", &TypeASP::FilterLevel, o},
                                                });
  return r;
}

}  // namespace tarvik::common
