/*
 * Binds the JSON keys of a mass change to the members of MassChange, for the request body decoded
 * here and for the JSON handed to the stored functions.
 */
#include "internal/server/doc/mass_change.h"

namespace tarvik::doc {

const global::JsonRecord<MassChange>& MassChange::JsonFields() {
  using S = MassChange;
  // Marks the keys left out when empty. A wholly empty record is still written with three keys:
  // "filter" and "buttonAddId" as empty texts and "customFilter" as null.
  constexpr auto o = global::Write::OmitEmpty;
  static const global::JsonRecord<S> r("MassChange", {
                                                         {"id_obj", &S::IdObj, o},
                                                         {"id_org", &S::IdOrg, o},
                                                         {"id_col", &S::IdCol, o},
                                                         {"id_row", &S::IdRow, o},
                                                         {"id_param", &S::IdPrmt, o},
                                                         {"value", &S::Value, o},
                                                         {"filter", &S::Filter},
                                                         {"customFilter", &S::CustomFilter},
                                                         {"columnFilter", &S::ColumnFilter, o},
                                                         {"userId", &S::UserId, o},
                                                         {"id_menu", &S::IdMenu, o},
                                                         {"buttonAddId", &S::ButtonAddId},
                                                         {"extendedFilter", &S::ExtendedFilter, o},
                                                         {"hardFilter", &S::HardFilter, o},
                                                     });
  return r;
}

// A "userId" sent in the body binds like the other keys, so the caller has to overwrite UserId
// after decoding for it to name the caller.
global::Expected<MassChange> DecodeMassChange(std::string_view body) {
  return global::DecodeRecordStrict<MassChange>(body);
}

}  // namespace tarvik::doc
