#include "internal/server/common/selection_list.h"

namespace tarvik::common {

using global::JsonRecord;
using global::kNotRead;
using global::Write;

const JsonRecord<SelectionListCreateButton>& SelectionListCreateButton::JsonFields() {
  using S = SelectionListCreateButton;
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<S> r("SelectionListCreateButton", {
                                                                {"id", &S::ID},
                                                                {"title", &S::Title},
                                                                {"org", &S::Org},
                                                                {"onlyOneObject", &S::OnlyOneObject, o},
                                                                {"ver", &S::Ver, o},
                                                            });
  return r;
}

const JsonRecord<SelectionList>& SelectionList::JsonFields() {
  using S = SelectionList;
  constexpr auto a = Write::Always;
  constexpr auto o = Write::OmitEmpty;
  static const JsonRecord<S> r("SelectionList", {
                                                    {"caption", &S::Caption},
                                                    {"fields", &S::Fields, a, kNotRead},
                                                    {"items", &S::Rows, a, kNotRead},
                                                    {"totalRows", &S::TotalRows, a, kNotRead},
                                                    {"currentPage", &S::CurrentPage},
                                                    {"perPage", &S::PerPage},
                                                    {"sortBy", &S::SortBy},
                                                    {"sortDesc", &S::SortDesc},
                                                    {"filter", &S::Filter},
                                                    {"customFilter", &S::CustomFilter},
                                                    {"firstRun", &S::FirstRun},
                                                    {"id_row", &S::IdRow, o},
                                                    {"id_col", &S::IdCol, o},
                                                    {"tabId", &S::IdTab, o},
                                                    {"id_org", &S::IdOrg, o},
                                                    {"id_menu", &S::IdMenu, o},
                                                    {"postData", &S::PostData, o},
                                                    {"buttonAddId", &S::ButtonAddId, o},
                                                    {"create", &S::Create, a, kNotRead},
                                                    {"siblings", &S::Siblings, o},
                                                    {"manualReload", &S::ManualReload, o},
                                                });
  return r;
}

}  // namespace tarvik::common
