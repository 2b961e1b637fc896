#pragma once
// The ids of one selection request, filled by its route and only read by the list engine.

#include <cstdint>
#include <string>

namespace tarvik::common {

struct SelectionListIds {
  std::string IdObj;   // the document
  int64_t IdPrmt = 0;  // the header parameter, or the table parameter of a cell picker
  std::string IdOrg;   // cell pickers only
  std::string IdRow;   // cell pickers only
  std::string IdCol;   // cell pickers only
};

}  // namespace tarvik::common
