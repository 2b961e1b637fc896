/*
 * Ties the members of the selection list and of its create buttons to their JSON keys. Each table
 * of entries is a function-local static, built on the first call and shared by later ones, so the
 * returned references stay valid while the program runs. An entry without a write rule goes out
 * even when empty, and kNotRead marks what a request cannot set. The list holds a vector of button
 * records, so writing its "create" key relies on the button table as well.
 */
#include "internal/server/common/selection_list.h"

namespace tarvik::common {

using global::JsonRecord;
using global::kNotRead;
using global::Write;

// A button carries id, title and org even when they are blank; onlyOneObject and ver leave no key
// behind when empty or zero.
const JsonRecord<SelectionListCreateButton>& SelectionListCreateButton::JsonFields() {
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<SelectionListCreateButton> r("SelectionListCreateButton",
                                                       {
                                                           {"id", &SelectionListCreateButton::ID},
                                                           {"title", &SelectionListCreateButton::Title},
                                                           {"org", &SelectionListCreateButton::Org},
                                                           {"onlyOneObject", &SelectionListCreateButton::OnlyOneObject, o},
                                                           {"ver", &SelectionListCreateButton::Ver, o},
                                                       });
  return r;
}

// A posted "fields", "items" or "totalRows" is not taken over, so a client that sends back a whole
// earlier answer cannot seed the new one with old rows.
const JsonRecord<SelectionList>& SelectionList::JsonFields() {
  constexpr auto a = Write::Always;
  constexpr auto o = Write::OmitEmpty;
  // The key is the contract with the client, not the member name: Rows travels as "items" and
  // IdTab as "tabId". The read rule comes after the write rule in an entry, so the kNotRead
  // entries have to spell out the rule a first.
  static const JsonRecord<SelectionList> r("SelectionList", {
                                                                {"caption", &SelectionList::Caption},
                                                                {"fields", &SelectionList::Fields, a, kNotRead},
                                                                {"items", &SelectionList::Rows, a, kNotRead},
                                                                {"totalRows", &SelectionList::TotalRows, a, kNotRead},
                                                                {"currentPage", &SelectionList::CurrentPage},
                                                                {"perPage", &SelectionList::PerPage},
                                                                {"sortBy", &SelectionList::SortBy},
                                                                {"sortDesc", &SelectionList::SortDesc},
                                                                {"filter", &SelectionList::Filter},
                                                                {"customFilter", &SelectionList::CustomFilter},
                                                                {"firstRun", &SelectionList::FirstRun},
                                                                {"id_row", &SelectionList::IdRow, o},
                                                                {"id_col", &SelectionList::IdCol, o},
                                                                {"tabId", &SelectionList::IdTab, o},
                                                                {"id_org", &SelectionList::IdOrg, o},
                                                                {"id_menu", &SelectionList::IdMenu, o},
                                                                {"postData", &SelectionList::PostData, o},
                                                                {"buttonAddId", &SelectionList::ButtonAddId, o},
                                                                {"create", &SelectionList::Create},
                                                                {"siblings", &SelectionList::Siblings, o},
                                                                {"manualReload", &SelectionList::ManualReload, o},
                                                            });
  return r;
}

}  // namespace tarvik::common
