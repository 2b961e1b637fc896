/*
 * Maps the fields of a service value to their JSON keys and writes such a value as the text that
 * the scanner handler binds as jsonParam.
 */
#include "internal/server/serv/save_param_struct.h"

namespace tarvik::serv {

const global::JsonRecord<SaveParamStruct>& SaveParamStruct::JsonFields() {
  using S = SaveParamStruct;
  // Passed on the last two fields, where it drops an empty value. An empty IdRow, in contrast, is
  // still written under its key.
  constexpr auto o = global::Write::OmitEmpty;
  // Built once, on the first call, and shared by later ones, so the returned reference stays
  // valid. The key of IdPrmt is "id_param", not "id_prmt".
  static const global::JsonRecord<S> r("SaveParamStruct", {
                                                              {"id_serv", &S::IdServ},
                                                              {"id_org", &S::IdOrg},
                                                              {"id_param", &S::IdPrmt},
                                                              {"id_row", &S::IdRow},
                                                              {"id_col", &S::IdCol},
                                                              {"value", &S::Value},
                                                              {"postData", &S::PostData},
                                                              {"userId", &S::UserId},
                                                              {"id_menu", &S::IdMenu, o},
                                                              {"params", &S::Params, o},
                                                          });
  return r;
}

global::Expected<std::string> SaveParamStructJson(const SaveParamStruct& p) { return global::RecordToJson(p); }

}  // namespace tarvik::serv
