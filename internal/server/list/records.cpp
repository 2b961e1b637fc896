/*
 * Ties each member of the list answers to its JSON key, one table per struct, and decides which
 * keys vanish when their value is empty. Each table is a function-local static, built once on the
 * first call, even with concurrent callers, and then shared by reference for the rest of the run.
 */
#include "internal/server/list/records.h"

namespace tarvik::list {

using global::JsonRecord;
using global::Write;

constexpr auto kAlways = Write::Always;
constexpr auto kOmit = Write::OmitEmpty;

const JsonRecord<UIField>& UIField::JsonFields() {
  static const JsonRecord<UIField> r("UIField", {{"key", &UIField::Key}, {"label", &UIField::Label}});
  return r;
}

const JsonRecord<UIItem>& UIItem::JsonFields() {
  // The first three keys carry no write mode, so "org" stays in the answer even when empty. A
  // report row with q3 "0" therefore yields just "id", "title" and an empty "org", as its false
  // and empty members are omitted.
  static const JsonRecord<UIItem> r("UIItem", {
                                                  {"id", &UIItem::Id},
                                                  {"title", &UIItem::Title},
                                                  {"org", &UIItem::Org},
                                                  {"create", &UIItem::Create, kOmit},
                                                  {"onlyOneObject", &UIItem::OnlyOneObject, kOmit},
                                                  {"category", &UIItem::Category, kOmit},
                                              });
  return r;
}

const JsonRecord<UITable>& UITable::JsonFields() {
  // Zero matters here: a search without hits still answers "totalRows" 0 and "items" [], while a
  // "currentPage" of 0 drops out of the answer.
  static const JsonRecord<UITable> r("UITable", {
                                                    {"fields", &UITable::Fields, kOmit},
                                                    {"items", &UITable::Items, kAlways},
                                                    {"totalRows", &UITable::TotalRows, kAlways},
                                                    {"currentPage", &UITable::CurrentPage, kOmit},
                                                    {"perPage", &UITable::PerPage, kOmit},
                                                    {"sortBy", &UITable::SortBy, kOmit},
                                                    {"sortDesc", &UITable::SortDesc, kOmit},
                                                    {"filter", &UITable::Filter, kOmit},
                                                });
  return r;
}

const JsonRecord<Item>& Item::JsonFields() {
  // Unlike in UIItem, "create" has no kOmit, so false is written too; sharing one table between
  // the two structs would change the answer.
  static const JsonRecord<Item> r("Item", {
                                              {"id", &Item::Id},
                                              {"title", &Item::Title},
                                              {"org", &Item::Org},
                                              {"create", &Item::Create},
                                              {"onlyOneObject", &Item::OnlyOneObject, kOmit},
                                              {"category", &Item::Category, kOmit},
                                          });
  return r;
}

const JsonRecord<List>& List::JsonFields() {
  static const JsonRecord<List> r("List", {{"items", &List::Items, kAlways}});
  return r;
}

}  // namespace tarvik::list
