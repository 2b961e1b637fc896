/*
 * Holds the JSON key tables of the history page and of its rows. One page table covers both the
 * request and the answer, so a change to a key or to its omission affects both directions.
 */
#include "internal/server/models/history.h"

namespace tarvik::models {

using global::JsonRecord;
using global::Write;

const JsonRecord<HistoryTableItem>& HistoryTableItem::JsonFields() {
  // No row member is omitted, so a document without a code still carries "code" as an empty text.
  static const JsonRecord<HistoryTableItem> r("HistoryTableItem", {
                                                                      {"id", &HistoryTableItem::Id},
                                                                      {"code", &HistoryTableItem::Code},
                                                                      {"title", &HistoryTableItem::Title},
                                                                      {"dt", &HistoryTableItem::Dt},
                                                                  });
  return r;
}

const JsonRecord<GetHistoryPayload>& GetHistoryPayload::JsonFields() {
  constexpr auto o = Write::OmitEmpty;
  // The page numbers lack the flag and are written even when zero. With no search text and nothing
  // found, page 1 of 20 is just {"page":1,"perPage":20}, so a reader must take missing "total" and
  // "items" as none.
  static const JsonRecord<GetHistoryPayload> r("GetHistoryPayload", {
                                                                        {"search", &GetHistoryPayload::Search, o},
                                                                        {"page", &GetHistoryPayload::Page},
                                                                        {"perPage", &GetHistoryPayload::PerPage},
                                                                        {"total", &GetHistoryPayload::Total, o},
                                                                        {"items", &GetHistoryPayload::Items, o},
                                                                    });
  return r;
}

}  // namespace tarvik::models
