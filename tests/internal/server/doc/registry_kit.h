/*
 * Builds one small document class in the database and gives the suites the means to fill it,
 * request it and read the answers. Start opens the workspace, then inserts the class, the caller's
 * access row and the column definitions; everything else needs it to have run. A test then adds
 * rows with Docs, may change them with plain SQL, sends Page and reads the reply through Codes and
 * Total. The parameter ids 902 and 903 tie the values written by Docs to the columns set up in
 * Start, so both places must change together.
 */
#pragma once
// A registry of class 900 on the fixture database for the registry suites: four columns (the
// code, a summed number, a text, a flag), documents made n by n, the caller's access to one
// organisation, and the page request under either API version.

#include <string>
#include <vector>

#include "tests/internal/server/api/v2/workspace_kit.h"

namespace tarvik::testing {

// Text, because it is joined into the URL; the SQL below writes 900 literally, so changing this
// alone is not enough.
inline constexpr const char* kCls = "900";
inline constexpr const char* kClassObj = "c1a55000-0000-4000-8000-000000000900";
inline constexpr const char* kOrg = "0a900000-0000-4000-8000-0000000000a1";
// Start grants no access to this organisation: its documents stay out of the registry until a test
// adds a row.
inline constexpr const char* kHiddenOrg = "0a900000-0000-4000-8000-0000000000b2";
// This and the next four are the names under which db_ scripts the functions and records their
// calls.
inline constexpr const char* kDefinitions = "Реестр документов";
inline constexpr const char* kCreate = "реестр - кнопка создания";
inline constexpr const char* kExport = "реестр - кнопка экспорта";
inline constexpr const char* kVisibility = "Видимость документов в реестре дополнительное условие видимости";
inline constexpr const char* kDefault = "Получение сложного фильтра для реестра по умолчанию";

class RegistryKit : public WorkspaceTest {
protected:
  void SetUp() override { Start(4); }
  void Start(int maxConns) {
    OpenWorkspace("registry", maxConns);
    // Sorted descending and not by the sort attribute, which makes "c1" descending the default
    // order.
    db_->Exec("insert into classification (id_cls, name, id_obj, sort_desc, sort_by_sort) values (900, 'Договоры', $1, true, false)",
              {kClassObj});
    db_->Exec("insert into test_access_orgs values ($1::uuid, $2::uuid, $3::uuid)", {user_, kClassObj, kOrg});
    // Номер (the code), Сумма (summed), Текст, Подписан.
    Define(1, "Номер", 14976, 901, "object", "code");
    Define(2, "Сумма", 14993, 902, "op_num", "vl", R"({"sumReestr":true})");
    Define(3, "Текст", 14976, 903, "op_vl", "vl");
    Define(4, "Подписан", 1500027, 904, "op_bool", "vl");
  }
  // Numbers travel as text and are cast in the statement. An empty opt is stored as NULL, meaning
  // no options.
  void Define(int pos, const std::string& name, int64_t type, int64_t id, const std::string& tbl, const std::string& attr,
              const std::string& opt = "", int64_t dctType = 0) {
    db_->Exec("insert into test_registry_definitions values (900, $1::int, $2, $3::bigint, $4::bigint, $5::bigint, $6, $7, "
              "nullif($8, ''))",
              {std::to_string(pos), name, std::to_string(type), std::to_string(id), std::to_string(dctType), tbl, attr, opt});
  }
  // Documents n = from..to: code "D-00n", sort n, sum n, text "текст n", in org.
  void Docs(int from, int to, const std::string& org = kOrg) {
    // The number is padded to three digits, so n should stay within 999. The values are then
    // attached by sort and organisation: a second call with an overlapping range in the same
    // organisation would give the earlier documents extra values.
    db_->Exec(R"(insert into object (id_cls, code, sort, id_grown)
                 select 900, 'D-' || lpad(n::text, 3, '0'), n, $3::uuid from generate_series($1::int, $2::int) n)",
              {std::to_string(from), std::to_string(to), org});
    db_->Exec(R"(insert into op_num select o.id_obj, 902, o.sort from object o where o.id_cls = 900
                   and o.sort between $1::int and $2::int and o.id_grown = $3::uuid)",
              {std::to_string(from), std::to_string(to), org});
    db_->Exec(R"(insert into op_vl select o.id_obj, 903, 'текст ' || o.sort from object o where o.id_cls = 900
                   and o.sort between $1::int and $2::int and o.id_grown = $3::uuid)",
              {std::to_string(from), std::to_string(to), org});
  }
  Reply Page(const std::string& body, const std::string& base = "/api/v2", const std::string& cls = kCls) {
    return As("POST", base + "/documents/get-documents?idCls=" + cls, body);
  }
  // A first cell that is no string is added as JSON, so a mismatch shows in the failure message
  // instead of throwing.
  static std::vector<std::string> Codes(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& row : r.Result().at("items").as_array()) {
      const auto& c = row.at("c1").at("value");
      out.push_back(c.is_string() ? std::string(c.as_string()) : Json(c));
    }
    return out;
  }
  // Matches the padding in Docs: 7 gives "D-007". Takes 0 to 999, as a longer number would wrap
  // the count of zeros.
  static std::string Code(int n) {
    std::string s = std::to_string(n);
    return "D-" + std::string(3 - s.size(), '0') + s;
  }
  static std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(Code(n));
    return out;
  }
  int64_t Total(const Reply& r) { return r.Result().at("totalRows").to_number<int64_t>(); }
  // The arguments of the latest call, or an empty object if there was none, so that a comparison
  // fails rather than reading past the list.
  boost::json::object LastCall(const std::string& fn) {
    auto calls = db_->Calls(fn);
    return calls.empty() ? boost::json::object() : boost::json::parse(calls.back()).as_object();
  }
};

}  // namespace tarvik::testing
