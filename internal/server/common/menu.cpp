/*
 * Binds the members of the two menu records to the JSON keys they are read and written under. Each
 * function builds its table on the first call and hands out the same one afterwards, so callers
 * share a single read-only description per record. The group's "items" list holds the command
 * records, so writing a list of groups, as the result protocol does for a fresh menu, draws on
 * both tables.
 */
#include "internal/server/common/menu.h"

namespace tarvik::common {

using global::JsonRecord;
using global::Write;

const JsonRecord<MenuItem>& MenuItem::JsonFields() {
  // The flag stands on every entry, and a false bool counts as empty too: a command with only Id
  // "a" and Title "Print" is written with "id" and "title" alone, without "needReason" or
  // "confirmable".
  constexpr auto o = Write::OmitEmpty;
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // the program ends, so the returned reference may be kept. The order of entries is the order in
  // which the keys are written.
  static const JsonRecord<MenuItem> r("MenuItem", {
                                                      {"id", &MenuItem::Id, o},
                                                      {"idParam", &MenuItem::IdParam, o},
                                                      {"title", &MenuItem::Title, o},
                                                      {"needReason", &MenuItem::NeedReason, o},
                                                      {"idOrg", &MenuItem::IdOrg, o},
                                                      {"type", &MenuItem::Type, o},
                                                      {"format", &MenuItem::Format, o},
                                                      {"direction", &MenuItem::Direction, o},
                                                      {"fileName", &MenuItem::FileName, o},
                                                      {"idCls", &MenuItem::IdCls, o},
                                                      {"icon", &MenuItem::Icon, o},
                                                      {"confirmable", &MenuItem::Confirmable, o},
                                                      {"extList", &MenuItem::ExtList, o},
                                                  });
  return r;
}

const JsonRecord<MenuDoc>& MenuDoc::JsonFields() {
  constexpr auto o = Write::OmitEmpty;
  // The key strings are what clients see, not the member names: "content_label" belongs to
  // Contentlabel, so a member can be renamed freely while a changed string alters the format.
  static const JsonRecord<MenuDoc> r("MenuDoc", {
                                                    {"icon", &MenuDoc::Icon, o},
                                                    {"check", &MenuDoc::Check, o},
                                                    {"items", &MenuDoc::Items, o},
                                                    {"title", &MenuDoc::Title, o},
                                                    {"id", &MenuDoc::Id, o},
                                                    {"type", &MenuDoc::Type, o},
                                                    {"content_type", &MenuDoc::ContentType, o},
                                                    {"content_label", &MenuDoc::Contentlabel, o},
                                                    {"queryselect", &MenuDoc::Queryselect, o},
                                                    {"manualReloadList", &MenuDoc::ManualReloadList, o},
                                                    {"dontCheckReadOnly", &MenuDoc::DontCheckReadOnly, o},
                                                });
  return r;
}

}  // namespace tarvik::common
