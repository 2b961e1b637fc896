// The row ids that whole-table changes read from a row's "id" cell.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/server/doc/table_reload.h"

namespace tarvik::doc {
namespace {

// Checks that AppendRowIds takes from the "id" object just the values of the asked kind, as text:
// with Integers, 12 and -4 are kept, "3" and 1.5 passed over. An "id" that is no object, or is
// absent, adds nothing.
TEST(AppendRowIds, TextsOrIntegersOfTheIdCell) {
  struct Case {
    const char* row;
    RowIdKind kind;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {R"({"id":{"a":"1","b":"2"}})", RowIdKind::Texts, {"1", "2"}},
      {R"({"id":{"a":"1","b":2}})", RowIdKind::Texts, {"1"}},
      {R"({"id":{"a":12,"b":"3","c":1.5,"d":-4}})", RowIdKind::Integers, {"12", "-4"}},
      {R"({"id":"1"})", RowIdKind::Texts, {}},
      {R"({"c1":{"value":"1"}})", RowIdKind::Texts, {}},
  };
  for (const auto& c : cases) {
    // An entry already present shows that ids are added after it.
    std::vector<std::string> ids{"before"};
    AppendRowIds(boost::json::parse(c.row).as_object(), c.kind, ids);
    ids.erase(ids.begin());
    EXPECT_EQ(ids, c.ids) << c.row;
  }
}

}  // namespace
}  // namespace tarvik::doc
