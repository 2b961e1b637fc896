/*
 * Holds the tables that tie JSON keys to the members of two request bodies. A table is built on
 * the first call of its JsonFields and then shared by reference, so callers must not expect a
 * copy.
 */
#include "internal/server/models/create_document.h"

namespace tarvik::models {

const global::JsonRecord<OpenReportPayload>& OpenReportPayload::JsonFields() {
  static const global::JsonRecord<OpenReportPayload> r("OpenReportPayload",
                                                       {{"id_param", &OpenReportPayload::IdParam}});
  return r;
}

const global::JsonRecord<CreateDocumentAdditionallyPayload>& CreateDocumentAdditionallyPayload::JsonFields() {
  using P = CreateDocumentAdditionallyPayload;
  // Keys are the wire names and differ from the members in case: "idcls" fills IdCls.
  static const global::JsonRecord<P> r("CreateDocumentAdditionallyPayload", {
                                                                                {"id", &P::Id},
                                                                                {"idcls", &P::IdCls},
                                                                                {"org", &P::Org},
                                                                            });
  return r;
}

}  // namespace tarvik::models
