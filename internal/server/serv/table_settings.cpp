// The column set and the column grouping of a service table, kept per user and table parameter.
// The service id is checked but not bound.

#include "internal/server/serv/table_operations.h"

namespace tarvik::serv {

httpserver::Handler TableSetColumns(common::IProgram& program) {
  return doc::StoreTableSetting(program, {"idServ", "required,numeric", "Сохранение колонок таблицы для сервиса",
                                          doc::kColumnsStored, doc::BindColumns(), false});
}

httpserver::Handler TableSetGroups(common::IProgram& program) {
  return doc::StoreTableSetting(program, {"idServ", "required,numeric", "Сохранение групп колонок таблицы для сервиса",
                                          doc::kGroupsStored, doc::BindGroups(), false});
}

}  // namespace tarvik::serv
