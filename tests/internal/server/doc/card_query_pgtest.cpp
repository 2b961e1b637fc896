// The card's header value query: the member of each storage kind as written, and what it
// answers on the fixture's document.

#include <gtest/gtest.h>

#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/card_query.h"
#include "tests/internal/server/common/predicate_kit.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;

// The ids are fixed so the set-up can find and replace its own rows on the next run. They share
// the prefix 6b3a, and the op_array case with left(vl, 4) relies on that: it expects "6b3a, 6b3a",
// so another prefix has to be changed there too.
constexpr const char* kUser = "6b3a6d4e-0000-4000-8000-0000000000b1";
// This object is the document's id_grown, the second element of the array in op_array and the
// owner of kRow, so a change to its code, code_cond or name moves the answers of several cases.
constexpr const char* kOrg = "6b3a6d4e-0000-4000-8000-00000000c0a1";
constexpr const char* kDoc = "6b3a6d4e-0000-4000-8000-00000000c001";
constexpr const char* kLinked = "6b3a6d4e-0000-4000-8000-00000000c0b1";
constexpr const char* kFile = "6b3a6d4e-0000-4000-8000-00000000c0f1";
constexpr const char* kRow = "6b3a6d4e-0000-4000-8000-00000000c0e1";

// One answer row: id_prmt, vl, vl_id and act, NULL as "∅".
using Answer = std::vector<std::string>;

// Fixture with one document that holds stored values in each op_ table and in the relation tables.
// The tests build a member's SQL with the functions under test and pass it to Run, which executes
// it for that document and turns the rows into comparable text. Inside the tests the name
// ValueQuery means this class, so the function of the same name has to be called as
// doc::ValueQuery.
class ValueQuery : public tarvik::testing::StubSuite {
protected:
  // Runs once for the suite, and the tests only read what it writes. Each insert is paired with a
  // delete or an on conflict clause, because rows left from an earlier run would clash with the
  // new ones or add rows to the answers.
  static void SetUpTestSuite() {
    auto& db = Db();
    db.Exec("delete from object where id_obj in ($1, $2, $3)", {kDoc, kOrg, kLinked});
    // Code, code_cond and name differ within each object, so an answer tells which column was
    // read: "Л-1" is kLinked's code, "Связанный" its code_cond. The quotes in the document's name
    // are there for the case that strips them, and kLinked has act 2 so that its state can't be
    // mistaken for the document's 1.
    db.Exec(R"(insert into object (id_obj, id_cls, act, code, code_cond, name, id_grown, id_obj_own, day_doc) values
      ($1, 701, 1, 'К-1', 'Условие', 'Договор "Альфа"', $2, $3, '2024-03-05'),
      ($2, 702, 1, 'ОРГ', 'ООО Ромашка', 'Ромашка', null, null, null),
      ($3, 703, 2, 'Л-1', 'Связанный', 'Связанный объект', null, null, null))",
            {kDoc, kOrg, kLinked});
    // Class 701 is both the document's id_cls and the class number the tests pass to HeaderMember.
    // The id_cls case reaches this name through the document, the classification_object case
    // through the number itself.
    db.Exec("insert into classification (id_cls, name) values (701, 'Договор') on conflict (id_cls) do update set name = 'Договор'");
    // The dictionary member looks the key up in this stored config, not in the record of its case,
    // which merely makes HeaderMember choose the dictionary form. With the stored key 'a' the
    // lookup gives "Альфа" as vl and 'a' as vl_id.
    db.Exec(R"(insert into parameter (id_prmt, id_dct_type, config) values
      (9101, 14997, '{"dict":[{"key":"a","value":"Альфа"},{"key":"b","value":"Бета"}]}') on conflict (id_prmt) do update
      set config = excluded.config)");
    db.Exec("delete from op_vl where id_obj = $1", {kDoc});
    db.Exec("delete from op_text where id_obj = $1", {kDoc});
    // 9101 holds a dictionary key and 9102 plain text. The mixed case of 'Значение' makes the
    // effect of the upper(tbl.vl) face visible.
    db.Exec("insert into op_vl (id_obj, id_prmt, vl) values ($1, 9101, 'a'), ($1, 9102, 'Значение')", {kDoc});
    // 9104 gets no row on purpose: its case computes the value with valueDynamic from the
    // document's object row and must answer without anything stored here.
    db.Exec("insert into op_text (id_obj, id_prmt, vl) values ($1, 9103, 'Текст')", {kDoc});
    db.Exec("delete from op_num where id_obj = $1", {kDoc});
    // The 5 is matched as text against the '5' of the selection body. The trailing zero of 12.50
    // has to survive into the answers "12.50" and "К-1:12.50", which a conversion to a
    // floating-point number would lose.
    db.Exec("insert into op_num (id_obj, id_prmt, vl) values ($1, 9201, 5), ($1, 9202, 12.50)", {kDoc});
    db.Exec("delete from op_time where id_obj = $1", {kDoc});
    // One time for each branch of the default format: with zero seconds 10:30:00 becomes "10:30",
    // while 10:30:05 keeps its seconds. 9303 has no row, since its case answers from the face's
    // expression without reading op_time.
    db.Exec("insert into op_time (id_obj, id_prmt, vl) values ($1, 9301, '10:30:00'), ($1, 9302, '10:30:05')", {kDoc});
    db.Exec("delete from op_vl_dt where id_obj = $1", {kDoc});
    // Noon UTC falls on the same calendar day in any session time zone less than twelve hours
    // away, so "05.03.2024" doesn't depend on the server's setting.
    db.Exec("insert into op_vl_dt (id_obj, id_prmt, vl) values ($1, 9401, '2024-03-05 12:00:00+00')", {kDoc});
    db.Exec("delete from op_interval where id_obj = $1", {kDoc});
    // Three intervals for the three branches of the default format. '01:30' has neither seconds
    // nor days and shows as HH24:MI. '2 days' has zero seconds but a day part, which HH24:MI would
    // drop, so its own text is used. '01:30:05' needs HH24:MI:SS.
    db.Exec(R"(insert into op_interval (id_obj, id_prmt, vl) values ($1, 9501, '01:30'), ($1, 9502, '2 days'),
      ($1, 9503, '01:30:05'))", {kDoc});
    db.Exec("delete from op_bool where id_obj = $1", {kDoc});
    db.Exec("insert into op_bool (id_obj, id_prmt, vl) values ($1, 9601, true)", {kDoc});
    // An existing row is kept as it is, so a new file name written here won't reach a database
    // that already holds kFile.
    db.Exec("insert into linked_files (id, orig_file_name) values ($1, 'скан.pdf') on conflict (id) do nothing", {kFile});
    db.Exec("delete from op_file where id_obj = $1", {kDoc});
    db.Exec("insert into op_file (id_obj, id_prmt, filename) values ($1, 9701, $2)", {kDoc, kFile});
    db.Exec("delete from op_array where id_obj = $1", {kDoc});
    // kLinked stands before kOrg although its id sorts after it. The array cases expect this
    // stored order, so a member that lost its "order by a.n" and came back sorted by id would
    // fail.
    db.Exec("insert into op_array (id_obj, id_prmt, vl) values ($1, 9801, array[$2, $3])", {kDoc, kLinked, kOrg});
    db.Exec("delete from object_relation where id_obj_own = $1", {kDoc});
    // With a face expression the member left joins the linked object, and without one it uses an
    // inner join, which gives no row when that object is absent. Here the object exists, so both
    // forms answer one row.
    db.Exec("insert into object_relation (id_obj_own, id_prmt, id_obj_mem) values ($1, 9901, $2)", {kDoc, kLinked});
    db.Exec("delete from object_relation_count where id_obj_rlt_cnt = $1", {kRow});
    // The row belongs to kOrg, not to the document, so the vl_id of the 9951 cases proves that the
    // owner is taken from object_relation_count and not from object_relation_table. Position 3 is
    // the value they show.
    db.Exec("insert into object_relation_count (id_obj_rlt_cnt, id_obj_own, id_prmt, position) values ($1, $2, 1, 3)",
            {kRow, kOrg});
    db.Exec("delete from object_relation_table where id_obj_own = $1", {kDoc});
    db.Exec("insert into object_relation_table (id_obj_own, id_prmt, id_obj_rlt_cnt) values ($1, 9951, $2)",
            {kDoc, kRow});
  }

  // The query's rows on the fixture's document.
  static std::vector<Answer> Run(const std::string& query) {
    // A connection of its own for each call, so no query text or parameter from an earlier case is
    // carried over.
    auto conn = dbpg::NewConnection({}, "main");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(conn.ok());
    conn->Add(query);
    // The same parameters are set for each query, whether its text names them or not. There is no
    // id_obj_rlt_cnt among them, yet the last case with that name in its face expects "3+", which
    // needs it to equal the document's id: the member has to replace the name before it gets here.
    conn->SetParam("id_obj", kDoc);
    // The user is set under both spellings, userid and userId, so a query may use either. The 9104
    // case writes :userid and shows the id in its answer.
    conn->SetParam("userid", kUser);
    conn->SetParam("userId", kUser);
    // The same id as the id_grown stored on the document, so a member that uses the parameter and
    // one that reads the column mean the same owner.
    conn->SetParam("id_grown", kOrg);
    auto st = conn->Query();
    EXPECT_TRUE(st.ok()) << (st ? "" : st.error().Message()) << "\n" << query;
    std::vector<Answer> out;
    // Result rows are numbered from 1, so Count itself is the last valid index.
    for (int i = 1; i <= conn->Count; ++i) {
      Answer a;
      for (const char* col : {"id_prmt", "vl", "vl_id", "act"}) {
        // A null gets a sign of its own so that it can't pass for an empty string. For example,
        // the id_cls member selects null as vl_id, and its answer must be "∅", not "".
        auto cell = conn->Vl(i, col);
        a.push_back(cell && !cell->IsNull() ? conn->Vls(i, col) : "∅");
      }
      out.push_back(std::move(a));
    }
    return out;
  }
};

// One configured parameter and what it must produce. The first five fields are the input for
// HeaderRow and Record, the last two the expected text and rows.
struct Case {
  const char* table;
  // Empty for classification_object and object_relation_table, whose members are chosen by the
  // table alone.
  const char* column;
  int64_t id;
  // Goes into the row in each case, and into the record as well unless the config is "{}".
  int64_t type;
  // The same text is used twice: raw in the HeaderRow and decoded as the ConfigParam.
  const char* config;  // the record's JSON
  // An empty string means that the text isn't compared and the case rests on its answer alone.
  std::string sql;     // the member as written
  std::vector<Answer> answer;
};

// The type is set after decoding, because the cases give it apart from their JSON. With "{}" the
// record keeps the Type the decoder gave it, so such a case shows that HeaderMember can work from
// the type in the row.
ConfigParam Record(const char* json, int64_t type) {
  auto r = common::DecodeConfigParam(json);
  EXPECT_FALSE(r.error) << json;
  // The string_view makes this a comparison of characters; two const char* would be compared by
  // address.
  if (std::string_view(json) != "{}") r.value.Type = type;
  return r.value;
}

// Each case is checked twice, as exact SQL text and by running it. The text pins the shape callers
// depend on, four columns in a fixed order and cast to text; the run shows that the database
// accepts it and that it finds the fixture's value.
TEST_F(ValueQuery, EachMemberAsWrittenAndWhatItAnswers) {
  const std::string d = kDoc;
  // Neighbouring cases differ in one setting to show its effect. For id_obj_own, no face gives the
  // code, a text face gives code_cond, and a link face with a value puts its expression in place
  // of both. For day_doc, the default format also returns the document's id as vl_id, while a
  // configured format leaves vl_id null. For op_array, an objects face yields a JSON array of ids
  // and labels, a text face its own expression and separator, and no face the ids joined with a
  // backslash.
  const Case cases[] = {
      {"object", "id_cls", 9001, 14962, "{}",
       "select 9001::bigint as id_prmt, (cl.name)::text as vl, (null)::text as vl_id, (null)::text as act"
       " from o od join classification cl on cl.id_cls = od.id_cls where od.id_obj = :id_obj::uuid",
       {{"9001", "Договор", "∅", "∅"}}},
      {"object", "id_obj_own", 9002, 14997, "{}",
       "select 9002::bigint as id_prmt, (o.code)::text as vl, (o.id_obj)::text as vl_id, (o.act)::text as act"
       " from o od join o on o.id_obj = od.id_obj_own where od.id_obj = :id_obj::uuid",
       {{"9002", "Л-1", kLinked, "2"}}},
      {"object", "id_obj_own", 9003, 14997, R"j({"face":[{"type":"text"},{"type":"link","value":"o.name || '!'"}]})j",
       "select 9003::bigint as id_prmt, (o.name || '!')::text as vl, (o.id_obj)::text as vl_id, (o.act)::text as act"
       " from o od join o on o.id_obj = od.id_obj_own where od.id_obj = :id_obj::uuid",
       {{"9003", "Связанный объект!", kLinked, "2"}}},
      {"object", "id_obj_own", 9004, 14997, R"j({"face":[{"type":"text"}]})j",
       "select 9004::bigint as id_prmt, (o.code_cond)::text as vl, (o.id_obj)::text as vl_id, (o.act)::text as act"
       " from o od join o on o.id_obj = od.id_obj_own where od.id_obj = :id_obj::uuid",
       {{"9004", "Связанный", kLinked, "2"}}},
      {"object", "day_doc", 9005, 16060, "{}",
       "select 9005::bigint as id_prmt, (to_char(od.day_doc, 'dd.mm.yyyy'))::text as vl, (od.id_obj)::text as vl_id,"
       " (null)::text as act from object od where od.id_obj = :id_obj::uuid",
       {{"9005", "05.03.2024", kDoc, "∅"}}},
      {"object", "day_doc", 9006, 16060, R"j({"format":"YYYY \"г.\""})j",
       "select 9006::bigint as id_prmt, (to_char(od.day_doc, 'YYYY \"г.\"'))::text as vl, (null)::text as vl_id,"
       " (null)::text as act from object od where od.id_obj = :id_obj::uuid",
       {{"9006", "2024 г.", "∅", "∅"}}},
      {"object", "name", 9007, 1500034, "{}",
       "select 9007::bigint as id_prmt, (replace(od.name::text, '\"', ''))::text as vl, (null)::text as vl_id,"
       " (null)::text as act from object od where od.id_obj = :id_obj::uuid",
       {{"9007", "Договор Альфа", "∅", "∅"}}},
      {"object", "code", 9008, 14976, "{}",
       "select 9008::bigint as id_prmt, (od.code)::text as vl, (od.id_obj)::text as vl_id, (od.act)::text as act"
       " from object od where od.id_obj = :id_obj::uuid",
       {{"9008", "К-1", kDoc, "1"}}},
      {"op_vl", "vl", 9101, 14997, R"j({"dict":[{"key":"a","value":"Альфа"}]})j",
       "select 9101::bigint as id_prmt, (pglobal.jsonb_search_object_by_key_and_value(p.config->'dict', 'key', "
       "tbl.vl)->>'value')::text as vl, (tbl.vl)::text as vl_id, (null)::text as act from p left join op_vl tbl on "
       "tbl.id_obj = :id_obj::uuid and tbl.id_prmt = p.id_prmt where p.id_prmt = 9101",
       {{"9101", "Альфа", "a", "∅"}}},
      {"op_vl", "vl", 9102, 14997, R"j({"face":[{"type":"link","value":"upper(tbl.vl)"}]})j",
       "select 9102::bigint as id_prmt, (upper(tbl.vl))::text as vl, (tbl.vl)::text as vl_id, (null)::text as act"
       " from op_vl tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9102",
       {{"9102", "ЗНАЧЕНИЕ", "Значение", "∅"}}},
      {"op_vl", "vl", 9102, 14997, "{}",
       "select 9102::bigint as id_prmt, (tbl.vl)::text as vl, (tbl.vl)::text as vl_id, (null)::text as act"
       " from op_vl tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9102",
       {{"9102", "Значение", "Значение", "∅"}}},
      {"op_text", "vl", 9104, 14976, R"j({"valueDynamic":"o.code || ' / ' || :userid"})j",
       "select 9104::bigint as id_prmt, (o.code || ' / ' || :userid)::text as vl, (null)::text as vl_id,"
       " (null)::text as act from o where o.id_obj = :id_obj::uuid",
       {{"9104", std::string("К-1 / ") + kUser, "∅", "∅"}}},
      {"op_text", "vl", 9103, 14976, "{}",
       "select 9103::bigint as id_prmt, (tbl.vl)::text as vl, (null)::text as vl_id, (null)::text as act"
       " from op_text tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9103",
       {{"9103", "Текст", "∅", "∅"}}},
      {"op_num", "vl", 9201, 14997, R"j({"queryselect":"test numbers","namePrmt":"name"})j",
       "select 9201::bigint as id_prmt, (select q.\"name\"::text from (select id, name from (values ('5', 'Пять'),"
       " ('6', 'Шесть')) v(id, name)) q where q.id::text = tbl.vl::text limit 1)::text as vl, (tbl.vl)::text as vl_id,"
       " (null)::text as act from op_num tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9201",
       {{"9201", "Пять", "5", "∅"}}},
      {"op_num", "vl", 9202, 14993, R"j({"face":[{"value":"(select c.code from o c where c.id_obj = o.id_obj) || ':' || tbl.vl"}]})j",
       "select 9202::bigint as id_prmt, ((select c.code from o c where c.id_obj = :id_obj::uuid) || ':' || tbl.vl)::text"
       " as vl, (null)::text as vl_id, (null)::text as act from op_num tbl where tbl.id_obj = :id_obj::uuid and"
       " tbl.id_prmt = 9202",
       {{"9202", "К-1:12.50", "∅", "∅"}}},
      {"op_num", "vl", 9202, 14993, "{}",
       "select 9202::bigint as id_prmt, (tbl.vl)::text as vl, (null)::text as vl_id, (null)::text as act"
       " from op_num tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9202",
       {{"9202", "12.50", "∅", "∅"}}},
      {"op_time", "vl", 9301, 1500041, "{}",
       "select 9301::bigint as id_prmt, (case when extract(second from tbl.vl::time) = 0 then to_char(tbl.vl::time,"
       " 'HH24:MI') else to_char(tbl.vl::time, 'HH24:MI:SS') end)::text as vl, (null)::text as vl_id,"
       " (null)::text as act from op_time tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9301",
       {{"9301", "10:30", "∅", "∅"}}},
      {"op_time", "vl", 9302, 1500041, "{}", "", {{"9302", "10:30:05", "∅", "∅"}}},
      {"op_time", "vl", 9302, 1500041, R"j({"format":"HH24 ч"})j",
       "select 9302::bigint as id_prmt, (to_char(tbl.vl::time, 'HH24 ч'))::text as vl, (null)::text as vl_id,"
       " (null)::text as act from op_time tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9302",
       {{"9302", "10 ч", "∅", "∅"}}},
      {"op_time", "vl", 9303, 1500041, R"j({"face":[{"value":"'12:00 ' || (select code from o where id_obj = o.id_obj)"},{"value":"x"}]})j",
       "select 9303::bigint as id_prmt, ('12:00 ' || (select code from o where id_obj = :id_obj::uuid))::text as vl,"
       " (null)::text as vl_id, (null)::text as act",
       {{"9303", "12:00 К-1", "∅", "∅"}}},
      {"op_vl_dt", "vl", 9401, 1500044, "{}",
       "select 9401::bigint as id_prmt, (to_char(tbl.vl, 'dd.mm.yyyy'))::text as vl, (null)::text as vl_id,"
       " (null)::text as act from op_vl_dt tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9401",
       {{"9401", "05.03.2024", "∅", "∅"}}},
      {"op_vl_dt", "vl", 9401, 1500044, R"j({"format":"YYYY"})j", "", {{"9401", "2024", "∅", "∅"}}},
      {"op_interval", "vl", 9501, 1500043, "{}",
       "select 9501::bigint as id_prmt, (case when extract(second from tbl.vl) = 0 and extract(day from tbl.vl) = 0 then"
       " to_char(tbl.vl, 'HH24:MI') when extract(second from tbl.vl) = 0 then tbl.vl::text else to_char(tbl.vl,"
       " 'HH24:MI:SS') end)::text as vl, (null)::text as vl_id, (null)::text as act from op_interval tbl where"
       " tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9501",
       {{"9501", "01:30", "∅", "∅"}}},
      {"op_interval", "vl", 9502, 1500043, "{}", "", {{"9502", "2 days", "∅", "∅"}}},
      {"op_interval", "vl", 9503, 1500043, "{}", "", {{"9503", "01:30:05", "∅", "∅"}}},
      {"op_bool", "vl", 9601, 1500027, "{}",
       "select 9601::bigint as id_prmt, (tbl.vl)::text as vl, (null)::text as vl_id, (null)::text as act"
       " from op_bool tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = 9601",
       {{"9601", "true", "∅", "∅"}}},
      {"op_file", "filename", 9701, 1500029, "{}",
       "select 9701::bigint as id_prmt, (lf.orig_file_name)::text as vl, (lf.id)::text as vl_id, (null)::text as act"
       " from op_file tbl join linked_files lf on lf.id = tbl.filename::uuid where tbl.id_obj = :id_obj::uuid and"
       " tbl.id_prmt = 9701",
       {{"9701", "скан.pdf", kFile, "∅"}}},
      {"op_file", "filename", 9702, 1500029, R"j({"valueDynamic":"select 'выписка.pdf' as vl, :id_obj as id"})j",
       "select 9702::bigint as id_prmt, (vd.vl)::text as vl, (vd.id)::text as vl_id, (null)::text as act"
       " from (select 'выписка.pdf' as vl, :id_obj as id) vd",
       {{"9702", "выписка.pdf", kDoc, "∅"}}},
      {"op_array", "vl", 9801, 1500028, R"j({"face":[{"type":"objects"}]})j",
       "select 9801::bigint as id_prmt, (select jsonb_agg(jsonb_build_object('id', a.vl, 'label', o2.name) order by a.n)"
       "::text from (select e.vl, e.n from op_array tbl, unnest(tbl.vl) with ordinality e(vl, n) where tbl.id_obj ="
       " :id_obj::uuid and tbl.id_prmt = 9801) a join o o2 on o2.id_obj = a.vl::uuid)::text as vl, (null)::text as"
       " vl_id, (null)::text as act",
       {{"9801", std::string(R"([{"id": ")") + kLinked + R"(", "label": "Связанный объект"}, {"id": ")" + kOrg +
                     R"(", "label": "Ромашка"}])",
         "∅", "∅"}}},
      {"op_array", "vl", 9801, 1500028, R"j({"face":[{"type":"objects","value":"o2.code"}]})j", "",
       {{"9801", std::string(R"([{"id": ")") + kLinked + R"(", "label": "Л-1"}, {"id": ")" + kOrg + R"(", "label": "ОРГ"}])",
         "∅", "∅"}}},
      {"op_array", "vl", 9801, 1500028, "{}",
       "select 9801::bigint as id_prmt, (select string_agg((a.vl)::text, '\\' order by a.n) from (select e.vl, e.n"
       " from op_array tbl, unnest(tbl.vl) with ordinality e(vl, n) where tbl.id_obj = :id_obj::uuid and tbl.id_prmt"
       " = 9801) a)::text as vl, (null)::text as vl_id, (null)::text as act",
       {{"9801", std::string(kLinked) + "\\" + kOrg, "∅", "∅"}}},
      {"op_array", "vl", 9801, 1500028, R"j({"face":[{"type":"text","value":"left(vl, 4)","separator":", "}]})j", "",
       {{"9801", "6b3a, 6b3a", "∅", "∅"}}},
      {"object_relation", "id_obj_mem", 9901, 14997, R"j({"face":[{"type":"link","value":"o.code || '*'"}]})j",
       "select 9901::bigint as id_prmt, (o.code || '*')::text as vl, (orl.id_obj_mem)::text as vl_id, (o.act)::text as"
       " act from object_relation orl left join o on o.id_obj = orl.id_obj_mem where orl.id_obj_own = :id_obj::uuid"
       " and orl.id_prmt = 9901",
       {{"9901", "Л-1*", kLinked, "2"}}},
      {"object_relation", "id_obj_mem", 9901, 14997, "{}",
       "select 9901::bigint as id_prmt, (o.code_cond)::text as vl, (orl.id_obj_mem)::text as vl_id, (o.act)::text as"
       " act from object_relation orl join o on o.id_obj = orl.id_obj_mem where orl.id_obj_own = :id_obj::uuid and"
       " orl.id_prmt = 9901",
       {{"9901", "Связанный", kLinked, "2"}}},
      {"classification_object", "", 9902, 14976, "{}",
       "select 9902::bigint as id_prmt, (cl.name)::text as vl, (null)::text as vl_id, (null)::text as act"
       " from classification cl where cl.id_cls = 701",
       {{"9902", "Договор", "∅", "∅"}}},
      {"object_relation_table", "", 9951, 14997, "{}",
       "select 9951::bigint as id_prmt, (orc.position::text)::text as vl, (orc.id_obj_own)::text as vl_id, (null)::text"
       " as act from object_relation_table orl join object_relation_count orc on orc.id_obj_rlt_cnt = orl.id_obj_rlt_cnt"
       " where orl.id_obj_own = :id_obj::uuid and orl.id_prmt = 9951",
       {{"9951", "3", kOrg, "∅"}}},
      {"object_relation_table", "", 9951, 14997,
       R"j({"face":[{"type":"link","value":"orc.position::text || (case when :id_obj_rlt_cnt::uuid = orl.id_obj_own then '+' end)"}]})j",
       "", {{"9951", "3+", kOrg, "∅"}}},
  };
  for (const auto& k : cases) {
    HeaderRow row{k.table, k.column, k.id, k.type, true, 0, k.config};
    // A new record for each case, since HeaderMember may write to the one it gets.
    ConfigParam record = Record(k.config, k.type);
    std::string body;
    // A title comes back when the value must be looked up in a named selection; among these cases
    // that is 9201 with its queryselect. For the others the body stays empty.
    if (auto title = SelectionTitle(row, record)) {
      EXPECT_EQ(*title, "test numbers");
      // Stands in for the text stored under that title. The member wraps it as subquery q,
      // compares q.id with the stored value as text and takes the column named by namePrmt, so the
      // body has to offer both id and name: 5 finds '5' and shows "Пять".
      body = "select id, name from (values ('5', 'Пять'), ('6', 'Шесть')) v(id, name)";
    }
    // The class number is written into the SQL as a literal where the table is
    // classification_object, giving "cl.id_cls = 701".
    auto member = HeaderMember(row, record, 701, body);
    // Fatal, because the member is dereferenced below. A case without one therefore ends the test,
    // and the cases after it don't run.
    ASSERT_TRUE(member) << k.table << " " << k.config;
    if (!k.sql.empty()) {
      EXPECT_EQ(*member, k.sql) << k.table << " " << k.config;
    }
    // Compares whole rows, so an extra row fails as well as a wrong cell. The member is printed
    // because the cases with empty sql show its text nowhere else.
    EXPECT_EQ(Run(*member), k.answer) << k.table << " " << k.config << "\n" << *member;
  }
}

// HeaderMember also writes to the record: TypeDynamic and Readonly are its second result, and the
// returned SQL is ignored here. The faces are taken in order, so a later one can replace the type
// an earlier one set.
TEST_F(ValueQuery, FacesSetTheClientTypeInTurn) {
  HeaderRow row{"object_relation", "id_obj_mem", 9901, 14997, true, 0, ""};
  // The ref face comes first and the date face after it: the type ends as "date", while the
  // read-only mark of the ref stays.
  ConfigParam r = Record(R"j({"face":[{"type":"dynamic","ref":true},{"type":"date"}]})j", 14997);
  HeaderMember(row, r, 701);
  EXPECT_EQ(r.TypeDynamic, "date");
  EXPECT_TRUE(r.Readonly);
  // The reverse order: the dynamic face with ref comes last, so "link" replaces what the text face
  // set, and the record becomes read-only.
  ConfigParam link = Record(R"j({"face":[{"type":"text"},{"type":"dynamic","ref":true}]})j", 14997);
  row.Table = "op_vl";
  HeaderMember(row, link, 701);
  EXPECT_EQ(link.TypeDynamic, "link");
  EXPECT_TRUE(link.Readonly);
  // Without ref a dynamic face gives "text", not "link".
  ConfigParam text = Record(R"j({"face":[{"type":"dynamic"}]})j", 14997);
  row.Table = "object";
  row.Column = "id_obj_own";
  HeaderMember(row, text, 701);
  EXPECT_EQ(text.TypeDynamic, "text");
  // Moments and numbers leave the client type alone.
  for (const char* table : {"op_time", "op_vl_dt", "op_interval", "op_num"}) {
    // A new record for each table, otherwise a type set for one would show up in the next check.
    // The type number is the same for the four tables; what varies is the table name.
    ConfigParam m = Record(R"j({"face":[{"type":"dynamic","value":"'x'"}]})j", 1500041);
    row.Table = table;
    HeaderMember(row, m, 701);
    EXPECT_EQ(m.TypeDynamic, "") << table;
    EXPECT_FALSE(m.Readonly) << table;
  }
}

// HeaderMember answers with an empty optional for a table it can't read a header value from,
// including unknown and empty names, so callers must test the result before using it.
// object_relation_count is refused by itself, though the member of object_relation_table joins it.
TEST_F(ValueQuery, TablesWithoutAMember) {
  for (const char* table : {"object_relation_count", "parameter", "kdo", "procedure", "op_unknown", ""}) {
    HeaderRow row{table, "vl", 1, 14976, true, 0, ""};
    ConfigParam r;
    EXPECT_FALSE(HeaderMember(row, r, 701)) << table;
  }
  // No members give an empty string and not a broken "union all", so a caller can tell that there
  // is nothing to run.
  EXPECT_EQ(doc::ValueQuery({}), "");
}

TEST_F(ValueQuery, TheOwnersCodeAndTheUnitedQuery) {
  // The owner's row uses 0 as id_prmt, which sets it apart from the parameters. Its value is
  // kOrg's code_cond, "ООО Ромашка", and not its code "ОРГ".
  EXPECT_EQ(Run(OwnerMember()), (std::vector<Answer>{{"0", "ООО Ромашка", "∅", "∅"}}));
  HeaderRow row{"op_bool", "vl", 9601, 1500027, true, 0, ""};
  ConfigParam r;
  // The member is dereferenced unchecked, since op_bool is a table that has one.
  const std::string query = doc::ValueQuery({*HeaderMember(row, r, 701), OwnerMember()});
  // Each member stands in its own parentheses, so a clause at its end stays with it and doesn't
  // apply to the whole union.
  EXPECT_EQ(query.substr(0, 8), "(select ");
  EXPECT_NE(query.find(")\nunion all\n(select 0::bigint"), std::string::npos);
  // The rows are compared by position: the parameter's row first, then the owner's, as the members
  // were passed.
  EXPECT_EQ(Run(query), (std::vector<Answer>{{"9601", "true", "∅", "∅"}, {"0", "ООО Ромашка", "∅", "∅"}}));
}

// A face names the document as o.id_obj, but members such as those of op_num have no o in their
// from clause. In the 9303 case the subquery has an o of its own, and there the unbound text would
// compare id_obj with itself and select far more than the document.
TEST_F(ValueQuery, OnlyAWholeDocumentColumnIsBound) {
  // The first and the last o.id_obj are replaced. The others must stay: o.id_obj_own goes on after
  // the name, xo.id_obj has a letter before it, o2.id_obj is another alias, and in a.o.id_obj a
  // dot comes before the o. Parentheses do count as a boundary.
  EXPECT_EQ(BindDocumentInFace("o.id_obj = o.id_obj_own or xo.id_obj or o2.id_obj or a.o.id_obj or (o.id_obj)"),
            ":id_obj::uuid = o.id_obj_own or xo.id_obj or o2.id_obj or a.o.id_obj or (:id_obj::uuid)");
}

}  // namespace
}  // namespace tarvik::doc
