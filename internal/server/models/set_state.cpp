/*
 * Binds the state-change records to their JSON keys through tables of key and member pointer. Each
 * JsonFields builds its table once, on the first call, and returns a reference to that shared
 * copy. A new member needs an entry here to be part of the JSON.
 */
#include "internal/server/models/set_state.h"

namespace tarvik::models {

const global::JsonRecord<SetStatePayload>& SetStatePayload::JsonFields() {
  using P = SetStatePayload;
  static const global::JsonRecord<P> r("SetStatePayload", {
                                                              {"id", &P::Id},
                                                              {"reason", &P::Reason},
                                                              {"accepted", &P::Accepted},
                                                          });
  return r;
}

const global::JsonRecord<DlgSostav>& DlgSostav::JsonFields() {
  using D = DlgSostav;
  // The record's name here starts with a small letter, unlike the C++ type.
  static const global::JsonRecord<D> r("dlgSostav", {
                                                        {"type", &D::Type},
                                                        {"title", &D::Title},
                                                        {"text", &D::Text},
                                                        {"ok_label", &D::OkLabel},
                                                        {"cancel_label", &D::CancelLabel},
                                                    });
  return r;
}

const global::JsonRecord<Dlg>& Dlg::JsonFields() {
  // The member is itself a record, so its texts nest under "dlg".
  static const global::JsonRecord<Dlg> r("Dlg", {{"dlg", &Dlg::Dialog}});
  return r;
}

}  // namespace tarvik::models
