/*
 * Ties the JSON keys of the card-editing records to their members. Each table is built on the
 * first call and shared by reference afterwards.
 */
#include "internal/server/models/card_edit.h"

namespace tarvik::models {

const global::JsonRecord<GetMentionsPayload>& GetMentionsPayload::JsonFields() {
  using P = GetMentionsPayload;
  // The quoted keys are the wire format: changing one breaks its clients, while renaming a member
  // does not.
  static const global::JsonRecord<P> r("GetMentionsPayload", {
                                                                 {"idCol", &P::IdCol},
                                                                 {"search", &P::Search},
                                                                 {"text", &P::Text},
                                                             });
  return r;
}

const global::JsonRecord<TabItem>& TabItem::JsonFields() {
  static const global::JsonRecord<TabItem> r("TabItem", {{"id", &TabItem::Id}, {"title", &TabItem::Title}});
  return r;
}

}  // namespace tarvik::models
