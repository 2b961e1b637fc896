/*
 * Describes the save request's JSON form in one table and uses it both ways: the request body is
 * decoded into a SaveParam, and the record is encoded again for the stored save function. Either
 * direction reports failure through its Expected.
 */
#include "internal/server/common/save_param.h"

namespace tarvik::common {

const global::JsonRecord<SaveParam>& SaveParam::JsonFields() {
  using S = SaveParam;
  constexpr auto o = global::Write::OmitEmpty;
  // Entries without the flag are written even when empty, so the receiver can count on their keys:
  // a false "oldValue" appears in the text while a false "confirm" does not. The key strings are
  // the contract with both the client and the stored functions; "id_param", for one, belongs to
  // IdPrmt. The table is built once and shared by later calls.
  static const global::JsonRecord<S> r("SaveParam", {
                                                        {"id_obj", &S::IdObj},
                                                        {"id_serv", &S::IdServ, o},
                                                        {"id_org", &S::IdOrg, o},
                                                        {"id_param", &S::IdPrmt},
                                                        {"id_row", &S::IdRow},
                                                        {"id_col", &S::IdCol},
                                                        {"id_menu", &S::IdMenu, o},
                                                        {"value", &S::Value},
                                                        {"userId", &S::UserId},
                                                        {"oldValue", &S::OldValue},
                                                        {"siblings", &S::Siblings, o},
                                                        {"confirm", &S::Confirm, o},
                                                        {"filter", &S::Filter},
                                                        {"customFilter", &S::CustomFilter},
                                                        {"columnFilter", &S::ColumnFilter},
                                                        {"hardFilter", &S::HardFilter},
                                                        {"rows", &S::Rows},
                                                    });
  return r;
}

global::Expected<SaveParam> DecodeSaveParam(std::string_view body) {
  return global::DecodeRecordStrict<SaveParam>(body);
}

global::Expected<std::string> SaveParamJson(const SaveParam& p) { return global::RecordToJson(p); }

}  // namespace tarvik::common
