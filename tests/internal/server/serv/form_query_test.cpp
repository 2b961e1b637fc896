// The service form's value query as text: which storage tables give a member, the service and
// user condition, the separator, faces with the service id, quoted formats and names.

#include <gtest/gtest.h>

#include "internal/server/common/type_codes.h"
#include "internal/server/serv/form_query.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;

// Checks the SQL text that ServiceMember and ServiceValueQuery build for a service form's values,
// comparing strings without opening a database connection. Row and Face build the inputs, and each
// test pairs a header row with a ConfigParam and compares the returned member whole or by a
// fragment. The ConfigParam is an output too: the link and face cases read TypeDynamic and
// Readonly back from it after the call. For that reason each ServiceMember call gets a record of
// its own.
HeaderRow Row(const std::string& table, int64_t id = 61, int64_t type = common::kTypeText,
              const std::string& column = "vl") {
  HeaderRow r;
  r.Table = table;
  r.Column = column;
  r.Id = id;
  r.Type = type;
  return r;
}

common::ParamFace Face(const std::string& type, const std::string& value = "", bool ref = false, bool readonly = false) {
  common::ParamFace f;
  f.Type = type;
  f.Value = value;
  f.Ref = ref;
  f.Readonly = readonly;
  return f;
}

TEST(ServiceFormQuery, TablesWithoutMember) {
  // The list mixes near misses with plain nonsense: "op_vl" lacks the suffix of op_vl_service,
  // which does give a member in the next test, and the empty and unknown names must end the same
  // way, with no member instead of broken SQL.
  for (const char* t : {"object_relation_count_service", "parameter", "kdo", "main", "procedure", "op_vl", "", "x"}) {
    ConfigParam record;
    EXPECT_FALSE(ServiceMember(Row(t), record, 7).has_value()) << t;
  }
}

TEST(ServiceFormQuery, MembersReadTheServiceAndUserRows) {
  struct Case {
    std::string table;
    int64_t type;
    std::string column;
    // Selects which of the three settings below the loop puts into the record; an empty string
    // leaves the record with its type alone.
    std::string config;  // "face", "format", "dict" or ""
    std::string member;
  };
  // Shared tail of the members that read one table without a join. The service id 7 is written
  // into the text as '7', the user stays the named parameter :userid, and 61 is Row's default id.
  const std::string rows = " where id_serv = '7' and id_pers = :userid and id_prmt = 61";
  // The texts are compared exactly, so the casts count as well: act is null::numeric for
  // op_time_service and op_text_service, null::integer for the other tables without an object, and
  // o.act for a link.
  const std::vector<Case> cases = {
      {"op_vl_service", common::kTypeText, "vl", "",
       "select 61 as id_prmt, (vl)::text as vl, null::text as vl_id, null::integer as act from op_vl_service" + rows},
      {"op_bool_service", common::kTypeBool, "vl", "",
       "select 61 as id_prmt, (vl::text)::text as vl, null::text as vl_id, null::integer as act from op_bool_service" +
           rows},
      {"op_vl_dt_service", common::kTypeDate, "vl_dt", "",
       "select 61 as id_prmt, (to_char(vl_dt, 'dd.mm.yyyy'))::text as vl, null::text as vl_id, null::integer as act "
       "from op_vl_dt_service" + rows},
      {"op_vl_dt_service", common::kTypeDate, "vl_dt", "format",
       "select 61 as id_prmt, (to_char(vl_dt, 'dd''mm'))::text as vl, null::text as vl_id, null::integer as act "
       "from op_vl_dt_service" + rows},
      {"op_time_service", common::kTypeTime, "vl", "format",
       "select 61 as id_prmt, (to_char(vl::time, 'dd''mm'))::text as vl, null::text as vl_id, null::numeric as act "
       "from op_time_service" + rows},
      {"op_num_service", common::kTypeNumber, "vl", "face",
       "select 61 as id_prmt, (vl + '7' + '7')::text as vl, null::text as vl_id, null::integer as act "
       "from op_num_service" + rows},
      {"op_file_service", common::kTypeFile, "filename", "",
       "select 61 as id_prmt, (orig_file_name)::text as vl, lf.id::text as vl_id, null::integer as act from "
       "op_file_service tbl inner join linked_files lf on (lf.id = filename::uuid) where tbl.id_serv = '7' and "
       "tbl.id_pers = :userid and tbl.id_prmt = 61"},
      {"op_text_service", common::kTypeText, "vl", "dict",
       "select 61 as id_prmt, (pglobal.jsonb_search_object_by_key_and_value(p.config->'dict', 'key', tbl.vl)->>'value')"
       "::text as vl, tbl.vl::text as vl_id, null::numeric as act from p_serv p left join op_text_service tbl on "
       "(tbl.id_serv = '7' and tbl.id_prmt = p.id_prmt and tbl.id_pers = :userid) where p.id_prmt = 61"},
      {"object_relation_service", common::kTypeLink, "id_obj_mem", "",
       "select 61 as id_prmt, (o.code_cond)::text as vl, orl.id_obj_mem::text as vl_id, o.act as act from "
       "object_relation_service orl inner join o on (o.id_obj = orl.id_obj_mem) where orl.id_serv = '7' and "
       "orl.id_pers = :userid and orl.id_prmt = 61"},
  };
  for (const auto& k : cases) {
    ConfigParam record;
    record.Type = k.type;
    // The quote inside the format must come out doubled, dd'mm as 'dd''mm', or it would end the
    // SQL literal early.
    if (k.config == "format") record.Format = "dd'mm";
    // Two placeholders in one face show that each occurrence is replaced, giving vl + '7' + '7'.
    if (k.config == "face") record.Face.push_back(Face("", "vl + :id_serv + :id_serv"));
    // The entry's own text does not appear in the expected member, which looks the stored value up
    // in p.config->'dict' when the query runs.
    if (k.config == "dict") record.Dictionary = boost::json::array{boost::json::object{{"key", "a"}}};
    auto m = ServiceMember(Row(k.table, 61, k.type, k.column), record, 7);
    // Stops here on an empty optional, because the next line dereferences it.
    ASSERT_TRUE(m.has_value()) << k.table;
    EXPECT_EQ(*m, k.member) << k.table << " " << k.config;
  }
}

TEST(ServiceFormQuery, LinksAndFaces) {
  ConfigParam link;
  link.Type = common::kTypeLink;
  // A name with a quote in it has to be doubled inside the quoted identifier: na"me becomes
  // "na""me".
  link.NamePrmt = "na\"me";
  const HeaderRow num = Row("op_num_service", 62, common::kTypeLink);
  // The same table needs a selection body for a link and none for a number, so the type decides
  // here, not the table.
  EXPECT_TRUE(NeedsSelectionBody(num, link));
  EXPECT_FALSE(NeedsSelectionBody(Row("op_num_service", 62, common::kTypeNumber), ConfigParam{}));
  // The body passed in becomes the subquery d. Its row is found by comparing d.id with the stored
  // vl, its column named by NamePrmt gives the text, and the stored vl itself is returned as
  // vl_id.
  EXPECT_EQ(*ServiceMember(num, link, 7, "select 1 id"),
            "select 62 as id_prmt, (select d.\"na\"\"me\"::text from (select 1 id) d where d.id::text = vl::text limit 1)"
            "::text as vl, vl::text as vl_id, null::integer as act from op_num_service where id_serv = '7' and "
            "id_pers = :userid and id_prmt = 62");

  // Faces of a link: the last decides the client type; "dynamic" makes it read-only.
  ConfigParam rel;
  // The second face supplies the expression o.code, although the "text" face stands first.
  rel.Face = {Face("text"), Face("dynamic", "o.code", true)};
  auto m = ServiceMember(Row("object_relation_service", 63, common::kTypeLink), rel, 7);
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("(o.code)::text as vl"), std::string::npos) << *m;
  EXPECT_EQ(rel.TypeDynamic, "link");
  EXPECT_TRUE(rel.Readonly);

  ConfigParam json;
  // A face without a value leaves the plain column vl in place, yet its readonly flag still
  // reaches the record.
  json.Face = {Face("", "", false, true)};
  m = ServiceMember(Row("op_vl_json_service", 64), json, 7);
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("(vl)::text as vl"), std::string::npos) << *m;
  EXPECT_TRUE(json.Readonly);

  ConfigParam dynamic;
  // A dynamic value replaces the table read altogether, so the member has no from or where. Its
  // :id_serv stays a placeholder, unlike the one in a face above.
  dynamic.ValueDynamic = "select :id_serv";
  EXPECT_EQ(*ServiceMember(Row("op_vl_service", 65), dynamic, 7),
            "select 65 as id_prmt, ((select :id_serv))::text as vl, null::text as vl_id, null::integer as act");
}

TEST(ServiceFormQuery, MembersJoined) {
  // No members give an empty text, not a pair of empty brackets.
  EXPECT_EQ(ServiceValueQuery({}), "");
  EXPECT_EQ(ServiceValueQuery({"select 1", "select 2", "select 3"}),
            "(select 1)\n UNION ALL \n(select 2)\n UNION ALL \n(select 3)");
}

}  // namespace
}  // namespace tarvik::serv
